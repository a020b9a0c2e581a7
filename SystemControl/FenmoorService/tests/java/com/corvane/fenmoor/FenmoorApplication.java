package com.corvane.fenmoor;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;

/**
 * The client application of the launcher's tests. System properties steer it:
 * fenmoor.test.marker names a file to which each run of main appends one line;
 * fenmoor.test.mode is "exit" (end the runtime from main), "thread" (return from main and end
 * the runtime from a thread of its own a little later) or "throw" (main fails);
 * fenmoor.test.exitCode is the code the runtime ends with.
 */
public final class FenmoorApplication {
    private FenmoorApplication() {
    }

    public static void main(String[] args) throws Exception {
        String marker = System.getProperty("fenmoor.test.marker");
        if (marker != null) {
            Files.writeString(Path.of(marker), "main ran with " + args.length + " arguments\n",
                    StandardCharsets.UTF_8, StandardOpenOption.CREATE, StandardOpenOption.APPEND);
        }
        int exitCode = Integer.getInteger("fenmoor.test.exitCode", 0);
        switch (System.getProperty("fenmoor.test.mode", "exit")) {
            case "throw":
                throw new IllegalStateException("the entry fails on purpose");
            case "thread":
                Thread ender = new Thread(() -> {
                    try {
                        Thread.sleep(500);
                    } catch (InterruptedException e) {
                        Thread.currentThread().interrupt();
                    }
                    System.exit(exitCode);
                });
                ender.start();
                return;
            default:
                System.exit(exitCode);
        }
    }
}
