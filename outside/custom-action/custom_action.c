/*
 * Stand-in of a payload's custom-action library ("customaction.data").
 *
 * Every call of QVInstallerCustomHookProc appends one record to the file
 * named by the property "hookStandInRecord" (nothing is recorded without it):
 *
 *   call stage=<s> mode=<m> flag=<f> properties=<n|null>
 *   prop <key>=<value>          (one line per property, in table order)
 *   end
 *
 * The result is chosen by properties, the first one present winning
 * ("<code>" is the value of "VelmoCode", "<s>" the stage):
 *   hookStandInResult.<code>.<s>, hookStandInResult.<code>,
 *   hookStandInResult.<s>, hookStandInResult; 0 when none is given.
 * The procedure logs "stand-in hook stage <s> mode <m> flag <f>" through the
 * callback; with "hookStandInLogNull" present it also hands it a null text.
 *
 * With the property "hookStandInHold" naming a folder, a call for which
 * "<folder>/hold.hook<s>.<code>" exists leaves the process id in
 * "<folder>/reached.hook<s>.<code>" and waits (a minute at most) for
 * "<folder>/go.hook<s>.<code>", so that a test can stop Setup at that stage.
 *
 * Built with -DNO_HOOK_ENTRY it exports no hook procedure at all.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*HookLog)(const char*);

#ifndef NO_HOOK_ENTRY

static const char* Find(const char* (*table)[2], const char* key)
{
    if (!table)
        return NULL;
    for (int i = 0; table[i][0]; ++i)
        if (strcmp(table[i][0], key) == 0)
            return table[i][1] ? table[i][1] : "";
    return NULL;
}

static int ChooseResult(const char* (*table)[2], int stage)
{
    const char* code = Find(table, "VelmoCode");
    char key[512];
    const char* value = NULL;
    if (code) {
        snprintf(key, sizeof key, "hookStandInResult.%s.%d", code, stage);
        value = Find(table, key);
        if (!value) {
            snprintf(key, sizeof key, "hookStandInResult.%s", code);
            value = Find(table, key);
        }
    }
    if (!value) {
        snprintf(key, sizeof key, "hookStandInResult.%d", stage);
        value = Find(table, key);
    }
    if (!value)
        value = Find(table, "hookStandInResult");
    return value ? atoi(value) : 0;
}

static void Record(const char* (*table)[2], int stage, int mode, int flag)
{
    const char* path = Find(table, "hookStandInRecord");
    if (!path)
        return;
    FILE* out = fopen(path, "a");
    if (!out)
        return;
    if (table) {
        int count = 0;
        while (table[count][0])
            ++count;
        fprintf(out, "call stage=%d mode=%d flag=%d properties=%d\n", stage, mode, flag, count);
        for (int i = 0; i < count; ++i)
            fprintf(out, "prop %s=%s\n", table[i][0], table[i][1] ? table[i][1] : "");
    } else {
        fprintf(out, "call stage=%d mode=%d flag=%d properties=null\n", stage, mode, flag);
    }
    fprintf(out, "end\n");
    fclose(out);
}

static void Hold(const char* (*table)[2], int stage)
{
    const char* folder = Find(table, "hookStandInHold");
    const char* code = Find(table, "VelmoCode");
    if (!folder || !code)
        return;
    char hold[4096], reached[4096], fresh[4200], go[4096];
    snprintf(hold, sizeof hold, "%s/hold.hook%d.%s", folder, stage, code);
    if (access(hold, F_OK) != 0)
        return;
    snprintf(reached, sizeof reached, "%s/reached.hook%d.%s", folder, stage, code);
    snprintf(fresh, sizeof fresh, "%s.new", reached);
    snprintf(go, sizeof go, "%s/go.hook%d.%s", folder, stage, code);
    FILE* out = fopen(fresh, "w");
    if (out) {
        fprintf(out, "%d\n", (int)getpid());
        fclose(out);
        rename(fresh, reached);
    }
    for (int i = 0; i < 3000 && access(go, F_OK) != 0; ++i)
        usleep(20000);
}

int QVInstallerCustomHookProc(const char* (*table)[2], int stage, int mode, int flag, HookLog log)
{
    Record(table, stage, mode, flag);
    Hold(table, stage);
    if (log) {
        char line[128];
        snprintf(line, sizeof line, "stand-in hook stage %d mode %d flag %d", stage, mode, flag);
        log(line);
        if (Find(table, "hookStandInLogNull"))
            log(NULL);
    }
    return ChooseResult(table, stage);
}

#else

int QVInstallerCustomHookOther(void)
{
    return 42;
}

#endif
