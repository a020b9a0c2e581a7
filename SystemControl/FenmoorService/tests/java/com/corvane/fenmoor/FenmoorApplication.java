package com.corvane.fenmoor;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/**
 * The client application of the launcher's tests. System properties steer it:
 * fenmoor.test.marker names a file to which main and the application's threads append lines;
 * fenmoor.test.mode is "exit" (end the runtime from main), "thread" (return from main and end
 * the runtime from a thread of its own once main's thread has ended), "return" (return from
 * main and leave a thread of its own that ends a little later, without ending the runtime),
 * "throw" (main fails) or "exhaust" (main fills the heap, for a runtime that is told to abort
 * when memory runs out);
 * fenmoor.test.exitCode is the code the runtime ends with.
 */
public final class FenmoorApplication {
    private FenmoorApplication() {
    }

    private static void note(String line) {
        String marker = System.getProperty("fenmoor.test.marker");
        if (marker == null) {
            return;
        }
        try {
            Files.writeString(Path.of(marker), line + "\n", StandardCharsets.UTF_8,
                    StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        } catch (IOException e) {
            throw new IllegalStateException(e);
        }
    }

    private static void pause(long milliseconds) {
        try {
            Thread.sleep(milliseconds);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    public static void main(String[] args) {
        note("main ran with " + args.length + " arguments");
        int exitCode = Integer.getInteger("fenmoor.test.exitCode", 0);
        Thread mainThread = Thread.currentThread();
        switch (System.getProperty("fenmoor.test.mode", "exit")) {
            case "throw":
                throw new IllegalStateException("the entry fails on purpose");
            case "exhaust":
                List<long[]> kept = new ArrayList<>();
                while (true) {
                    kept.add(new long[1 << 20]);
                }
            case "thread":
                Thread ender = new Thread(() -> {
                    // The launcher's main thread leaves the runtime once main has returned.
                    try {
                        mainThread.join(20000);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                    note("main's thread ended: " + !mainThread.isAlive());
                    pause(500);
                    System.exit(exitCode);
                });
                ender.start();
                return;
            case "return":
                Thread worker = new Thread(() -> {
                    pause(300);
                    note("the application's thread ended");
                });
                Runtime.getRuntime().addShutdownHook(new Thread(
                        () -> note("the runtime shut down after its last thread: " + !worker.isAlive())));
                worker.start();
                return;
            default:
                System.exit(exitCode);
        }
    }
}
