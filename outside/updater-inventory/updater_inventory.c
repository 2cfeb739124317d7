/*
 * Stand-in of the updater-inventory framework
 * ("UpdaterInventory.framework/UpdaterInventory"), built as a plain shared
 * object under that name.
 *
 * It keeps its inventory beside itself in "UpdaterInventory.mcl", one line a
 * registration: "<channel id>\t<update id or ->". Every call is appended to
 * "UpdaterInventory.calls", one line each:
 *   add <channel id> <channel info> <update id|null> <update info|null> -> <result>
 *   remove <channel id> <update id|null> -> <result>
 *
 * Results are chosen in "UpdaterInventory.results" beside the library, lines
 * "add=N" / "remove=N": the entry answers N without touching the inventory.
 * Otherwise a registration answers 1 (done); removing an entry that is not
 * registered answers 0; a null channel id answers 0.
 * The two out values: the number of registrations after the call, and the
 * number of calls this process made.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    const char* text;
    int value;
} InventoryEntry;

static int g_calls = 0;

static void Beside(const char* name, char* out, size_t size)
{
    Dl_info info;
    char self[4096] = ".";
    if (dladdr((void*)&Beside, &info) && info.dli_fname)
        snprintf(self, sizeof self, "%s", info.dli_fname);
    snprintf(out, size, "%s/%s", dirname(self), name);
}

static int ChosenResult(const char* kind, int* result)
{
    char path[4200];
    Beside("UpdaterInventory.results", path, sizeof path);
    FILE* in = fopen(path, "r");
    if (!in)
        return 0;
    char line[256];
    size_t length = strlen(kind);
    int found = 0;
    while (fgets(line, sizeof line, in))
        if (strncmp(line, kind, length) == 0 && line[length] == '=') {
            *result = atoi(line + length + 1);
            found = 1;
        }
    fclose(in);
    return found;
}

static void Record(const char* text)
{
    char path[4200];
    Beside("UpdaterInventory.calls", path, sizeof path);
    FILE* out = fopen(path, "a");
    if (out) {
        fprintf(out, "%s\n", text);
        fclose(out);
    }
}

/* Reads the inventory into `lines` (at most 256); returns the count. */
static int ReadInventory(char lines[][512])
{
    char path[4200];
    Beside("UpdaterInventory.mcl", path, sizeof path);
    FILE* in = fopen(path, "r");
    int count = 0;
    if (!in)
        return 0;
    while (count < 256 && fgets(lines[count], 512, in)) {
        lines[count][strcspn(lines[count], "\n")] = 0;
        ++count;
    }
    fclose(in);
    return count;
}

static void WriteInventory(char lines[][512], int count)
{
    char path[4200];
    Beside("UpdaterInventory.mcl", path, sizeof path);
    FILE* out = fopen(path, "w");
    if (!out)
        return;
    for (int i = 0; i < count; ++i)
        if (lines[i][0])
            fprintf(out, "%s\n", lines[i]);
    fclose(out);
}

static int Count(char lines[][512], int count)
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += lines[i][0] != 0;
    return n;
}

static char g_lines[257][512];

__attribute__((visibility("default"))) int UpdaterInventoryAddToMCL(int* out1, int* out2, const char* channelId,
                                                                    const char* channelInfo, InventoryEntry* entry,
                                                                    const char* updateId, const char* updateInfo)
{
    (void)entry;
    int result = 1;
    int count = ReadInventory(g_lines);
    if (!ChosenResult("add", &result)) {
        if (!channelId || !channelInfo) {
            result = 0;
        } else {
            char key[512];
            snprintf(key, sizeof key, "%s\t%s", channelId, updateId ? updateId : "-");
            int present = 0;
            for (int i = 0; i < count; ++i)
                present |= strcmp(g_lines[i], key) == 0;
            if (!present && count < 256)
                snprintf(g_lines[count++], 512, "%s", key);
            WriteInventory(g_lines, count);
        }
    }
    char line[2048];
    snprintf(line, sizeof line, "add %s %s %s %s -> %d", channelId ? channelId : "null",
             channelInfo ? channelInfo : "null", updateId ? updateId : "null", updateInfo ? updateInfo : "null",
             result);
    Record(line);
    ++g_calls;
    if (out1)
        *out1 = Count(g_lines, count);
    if (out2)
        *out2 = g_calls;
    return result;
}

__attribute__((visibility("default"))) int UpdaterInventoryRemoveFromMCL(int* out1, int* out2, const char* channelId,
                                                                         const char* updateId)
{
    int result = 0;
    int count = ReadInventory(g_lines);
    if (!ChosenResult("remove", &result) && channelId) {
        char key[512];
        snprintf(key, sizeof key, "%s\t%s", channelId, updateId ? updateId : "-");
        for (int i = 0; i < count; ++i)
            if (strcmp(g_lines[i], key) == 0) {
                g_lines[i][0] = 0;
                result = 1;
            }
        WriteInventory(g_lines, count);
    }
    char line[1024];
    snprintf(line, sizeof line, "remove %s %s -> %d", channelId ? channelId : "null", updateId ? updateId : "null",
             result);
    Record(line);
    ++g_calls;
    if (out1)
        *out1 = Count(g_lines, count);
    if (out2)
        *out2 = g_calls;
    return result;
}
