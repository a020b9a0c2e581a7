/* A caller of the security library, as the launcher and the client call it, for the table of
 * cases of scripts/differential/run:
 *
 *   store dump <folder>          writes the plain text of the folder's configuration store to
 *                                standard output
 *   store write <folder> <file>  writes the bytes of <file> as the folder's configuration store
 *
 * The first line on standard error is "result <N>", N the library's result code of the
 * initialisation, the read or the write, whichever failed first (0 when all went well); the
 * exit code is 0 when N is 0, else 1. */
#include "FenmoorSec/FenmoorSec.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int report(int result)
{
    fprintf(stderr, "result %d\n", result);
    return result == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc < 3 || (strcmp(argv[1], "dump") != 0 && strcmp(argv[1], "write") != 0) ||
        (strcmp(argv[1], "write") == 0 && argc != 4))
    {
        fprintf(stderr, "usage: store dump <folder> | store write <folder> <file>\n");
        return 2;
    }
    /* The library appends its file names to the folder without a separator. */
    wchar_t folder[4096];
    const size_t length = mbstowcs(folder, argv[2], 4094);
    if (length == (size_t)-1 || length >= 4094)
    {
        fprintf(stderr, "store: folder name too long or not text\n");
        return 2;
    }
    folder[length] = L'/';
    folder[length + 1] = L'\0';

    const uint8_t block[32] = {0};
    int result = InitializeSec(block, (int)sizeof block, folder);
    if (result != 0)
    {
        return report(result);
    }
    if (strcmp(argv[1], "dump") == 0)
    {
        uint8_t* data = NULL;
        int size = 0;
        result = DLLFunc4(&data, &size);
        if (result == 0 && size > 0)
        {
            fwrite(data, 1, (size_t)size, stdout);
        }
        if (data != NULL)
        {
            void* buffer = data;
            DLLFunc3(&buffer);
        }
    }
    else
    {
        FILE* file = fopen(argv[3], "rb");
        static uint8_t text[1 << 20];
        size_t size = 0;
        if (file == NULL)
        {
            perror(argv[3]);
            UninitializeSec();
            return 2;
        }
        size = fread(text, 1, sizeof text, file);
        fclose(file);
        result = DLLFunc5(text, (int)size);
    }
    UninitializeSec();
    return report(result);
}
