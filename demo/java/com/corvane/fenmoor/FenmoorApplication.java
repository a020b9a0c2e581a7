package com.corvane.fenmoor;

/**
 * The client application of the demo install. The launcher calls main on its own main thread
 * inside the Java runtime it created; main hands the work to a thread of the application and
 * returns, and that thread ends the runtime, and with it the launcher's process, when it is
 * done.
 */
public final class FenmoorApplication {
    private FenmoorApplication() {
    }

    public static void main(String[] args) {
        System.out.println("Demo client: started inside the launcher's process, on Java " + Runtime.version()
                + ", with " + args.length + " arguments");
        Thread client = new Thread(() -> {
            System.out.println("Demo client: working on a thread of its own while the launcher waits");
            try {
                Thread.sleep(1000);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            System.out.println("Demo client: done, ending the Java runtime");
            System.exit(0);
        }, "demo-client");
        client.start();
    }
}
