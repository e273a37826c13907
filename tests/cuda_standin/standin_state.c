/*
 * CUDA driver stand-in (test-only): knobs, failure plan, ledger, messages.
 */
#define _GNU_SOURCE
#include "standin_internal.h"
#include "cuda_standin.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* standin_init writes the device count, fill byte and memory limit again from its own defaults, so
   a new default for these has to be changed there too. The codec mask is replaced only if its
   variable is set. Members not listed start at zero. */
struct standin_config standin_cfg = {
    .devices = 1,
    .fill = 0x5a,
    .memory_limit = 8ULL << 30,
    .nvdec_codec_mask = ~0u,
};
/* Counts of live objects and events behind the ledger. The functions that change it do not lock by
   themselves, so callers hold the lock. Readers copy the whole structure under the lock and work
   on the copy. */
struct standin_counts standin_live;

/* A plain mutex: taking it twice in one thread would deadlock. Functions such as standin_fault and
   standin_misuse therefore expect it to be held already and never take it. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;

void standin_lock(void) { pthread_mutex_lock(&g_lock); }
void standin_unlock(void) { pthread_mutex_unlock(&g_lock); }

/* ---- function names -------------------------------------------------- */

static const struct {
    /* Rows are indexed by enum standin_fn, so the list macro has to yield them in the order of the
       enum. */
    const char *name;
    const char *alias;
    /* Error injected when a rule names no code of its own. */
    int error;
} g_fns[FN_COUNT] = {
#define STANDIN_FN_ROW(n, a, e) { #n, a, e },
    STANDIN_FUNCTIONS(STANDIN_FN_ROW)
#undef STANDIN_FN_ROW
};

const char *standin_fn_name(enum standin_fn fn)
{
    /* The cast turns a negative id into a large number, so one comparison rejects both ends of the
       range. */
    return (unsigned)fn < FN_COUNT ? g_fns[fn].name : "?";
}

/* The name need not be terminated, so its length is compared first. All real names are tried
   before the first alias, so an alias can never hide a function of the same name. Returns -1 if
   neither matches. */
static int fn_lookup(const char *name, size_t len)
{
    for (int i = 0; i < FN_COUNT; i++)
        if (strlen(g_fns[i].name) == len && !strncmp(g_fns[i].name, name, len))
            return i;
    for (int i = 0; i < FN_COUNT; i++)
        if (g_fns[i].alias && strlen(g_fns[i].alias) == len &&
            !strncmp(g_fns[i].alias, name, len))
            return i;
    return -1;
}

/* ---- error names (shared with cuGetErrorName/String) ----------------- */

static const struct {
    int code;
    const char *name;
    const char *text;
} g_errors[] = {
    { SE_SUCCESS, "CUDA_SUCCESS", "no error" },
    { SE_INVALID_VALUE, "CUDA_ERROR_INVALID_VALUE", "invalid argument" },
    { SE_OUT_OF_MEMORY, "CUDA_ERROR_OUT_OF_MEMORY", "out of memory" },
    { SE_NOT_INITIALIZED, "CUDA_ERROR_NOT_INITIALIZED", "initialization error" },
    { SE_DEINITIALIZED, "CUDA_ERROR_DEINITIALIZED", "driver shutting down" },
    { SE_NO_DEVICE, "CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected" },
    { SE_INVALID_DEVICE, "CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal" },
    { SE_INVALID_IMAGE, "CUDA_ERROR_INVALID_IMAGE", "device kernel image is invalid" },
    { SE_INVALID_CONTEXT, "CUDA_ERROR_INVALID_CONTEXT", "invalid device context" },
    { SE_MAP_FAILED, "CUDA_ERROR_MAP_FAILED", "mapping of buffer object failed" },
    { SE_UNMAP_FAILED, "CUDA_ERROR_UNMAP_FAILED", "unmapping of buffer object failed" },
    { SE_INVALID_PTX, "CUDA_ERROR_INVALID_PTX", "a PTX JIT compilation failed" },
    { SE_INVALID_SOURCE, "CUDA_ERROR_INVALID_SOURCE", "device kernel image is invalid" },
    { SE_INVALID_HANDLE, "CUDA_ERROR_INVALID_HANDLE", "invalid resource handle" },
    { SE_NOT_FOUND, "CUDA_ERROR_NOT_FOUND", "named symbol not found" },
    { SE_NOT_READY, "CUDA_ERROR_NOT_READY", "device not ready" },
    { SE_ILLEGAL_ADDRESS, "CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered" },
    { SE_LAUNCH_OUT_OF_RESOURCES, "CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", "too many resources requested for launch" },
    { SE_PRIMARY_CONTEXT_ACTIVE, "CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE", "primary context active" },
    { SE_CONTEXT_IS_DESTROYED, "CUDA_ERROR_CONTEXT_IS_DESTROYED", "context is destroyed" },
    { SE_LAUNCH_FAILED, "CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure" },
    { SE_NOT_PERMITTED, "CUDA_ERROR_NOT_PERMITTED", "operation not permitted" },
    { SE_NOT_SUPPORTED, "CUDA_ERROR_NOT_SUPPORTED", "operation not supported" },
    { SE_UNKNOWN, "CUDA_ERROR_UNKNOWN", "unknown error" },
};

/* Returns NULL for a code that is not in the table and then leaves *text alone, so callers need a
   fallback for both. */
STANDIN_HIDDEN const char *standin_error_name(int code, const char **text);
const char *standin_error_name(int code, const char **text)
{
    for (size_t i = 0; i < sizeof(g_errors) / sizeof(g_errors[0]); i++)
        if (g_errors[i].code == code) {
            if (text)
                *text = g_errors[i].text;
            return g_errors[i].name;
        }
    return NULL;
}

/* Accepts the full name in exact case, or the part after the prefix in any case:
   "CUDA_ERROR_OUT_OF_MEMORY" and "out_of_memory" give the same code. The 11 is the length of that
   prefix. CUDA_SUCCESS has no short form, and parse_rule refuses it because its code is 0. */
static int error_by_name(const char *s, size_t len, int *code)
{
    for (size_t i = 0; i < sizeof(g_errors) / sizeof(g_errors[0]); i++) {
        const char *n = g_errors[i].name;
        if (strlen(n) == len && !strncmp(n, s, len)) {
            *code = g_errors[i].code;
            return 0;
        }
        /* also without the CUDA_ERROR_ prefix */
        if (!strncmp(n, "CUDA_ERROR_", 11) && strlen(n + 11) == len &&
            !strncasecmp(n + 11, s, len)) {
            *code = g_errors[i].code;
            return 0;
        }
    }
    return -1;
}

/* ---- failure plan ------------------------------------------------------ */

#define MAX_RULES 64
/* A rule covers an unbroken run of calls to one function. Several rules may name the same
   function, and the first one that matches decides. */
struct rule {
    int fn;
    long long lo, hi; /* call ordinals, 1-based, inclusive; hi < 0: no end */
    int code;
};
static struct rule g_rules[MAX_RULES];
static int g_nrules;
/* Calls per function, counted by standin_fault whether the call goes on to succeed or not. Rule
   ordinals refer to these numbers, and installing a new plan through cuda_standin_set_failures
   sets them back to zero. */
static long long g_calls[FN_COUNT];

#define FAULT_LOG_MAX 16
/* Names of the first FAULT_LOG_MAX injected failures, for the ledger. Later ones are only counted. */
static char g_fault_log[FAULT_LOG_MAX][64];

/* Reads decimal digits up to end, without sign or blanks. *p and *out change only on success, and
   *p then stands behind the last digit so the caller can check what follows. An empty number is an
   error. */
static int parse_ll(const char **p, const char *end, long long *out)
{
    const char *s = *p;
    long long v = 0;
    if (s >= end || !isdigit((unsigned char)*s))
        return -1;
    while (s < end && isdigit((unsigned char)*s)) {
        v = v * 10 + (*s - '0');
        /* The limit is tested after each digit, so v stays far below the point where the next
           multiplication could overflow. */
        if (v > (1LL << 40))
            return -1;
        s++;
    }
    *p = s;
    *out = v;
    return 0;
}

/* One rule: NAME:WHEN[=CODE], WHEN = * | N | N- | N-M */
static int parse_rule(const char *s, const char *end, struct rule *r, char *why, size_t whylen)
{
    /* Both searches are bounded by end, because the rule is a slice of a longer plan and has no
       terminator of its own. */
    const char *colon = memchr(s, ':', end - s);
    if (!colon) {
        snprintf(why, whylen, "missing ':' (want NAME:N)");
        return -1;
    }
    r->fn = fn_lookup(s, colon - s);
    if (r->fn < 0) {
        snprintf(why, whylen, "unknown function '%.*s'", (int)(colon - s), s);
        return -1;
    }
    r->code = g_fns[r->fn].error;
    const char *p = colon + 1;
    const char *eq = memchr(p, '=', end - p);
    /* End of the WHEN part, which stops at the '=' if there is one. The ordinal is parsed only up
       to here. */
    const char *wend = eq ? eq : end;
    if (p < wend && *p == '*' && p + 1 == wend) {
        r->lo = 1;
        r->hi = -1;
    } else {
        if (parse_ll(&p, wend, &r->lo) || r->lo < 1) {
            snprintf(why, whylen, "bad call ordinal (want N, N-, N-M or *)");
            return -1;
        }
        /* A single number is a range of one call. "3" gives lo 3 and hi 3, "3-5" gives 3 and 5,
           and "3-" gives lo 3 with hi -1, which means no end. "5-3" is refused as a bad range, and
           "0" fails above because calls are numbered from 1. */
        r->hi = r->lo;
        if (p < wend && *p == '-') {
            p++;
            if (p == wend)
                r->hi = -1;
            else if (parse_ll(&p, wend, &r->hi) || r->hi < r->lo) {
                snprintf(why, whylen, "bad ordinal range");
                return -1;
            }
        }
        if (p != wend) {
            snprintf(why, whylen, "trailing characters after the ordinal");
            return -1;
        }
    }
    if (eq) {
        const char *c = eq + 1;
        long long v;
        /* A leading digit selects a numeric code, which need not be in the error table. Anything
           else is looked up as a name. Zero is refused both ways, since standin_fault returns 0 to
           mean that no failure is due. */
        if (c < end && (isdigit((unsigned char)*c))) {
            if (parse_ll(&c, end, &v) || c != end || v == 0) {
                snprintf(why, whylen, "bad error code");
                return -1;
            }
            r->code = (int)v;
        } else if (error_by_name(c, end - c, &r->code) || r->code == 0) {
            snprintf(why, whylen, "unknown error name '%.*s'", (int)(end - c), c);
            return -1;
        }
    }
    return 0;
}

/* Rules are separated by commas, semicolons or white space. NULL and an empty plan are both valid
   and give zero rules. On failure *nrules is untouched but rules may be partly overwritten, so the
   array passed in should not be a plan that must survive. */
static int parse_plan(const char *plan, struct rule *rules, int *nrules)
{
    int n = 0;
    const char *s = plan ? plan : "";
    while (*s) {
        while (*s && (*s == ',' || *s == ';' || isspace((unsigned char)*s)))
            s++;
        if (!*s)
            break;
        const char *e = s;
        while (*e && *e != ',' && *e != ';' && !isspace((unsigned char)*e))
            e++;
        char why[128];
        /* Tested before rules[n] is written, so rule 65 is an error and not an overrun. */
        if (n == MAX_RULES) {
            fprintf(stderr, "cuda-standin: failure plan: more than %d rules\n", MAX_RULES);
            return -1;
        }
        if (parse_rule(s, e, &rules[n], why, sizeof(why))) {
            fprintf(stderr, "cuda-standin: failure plan: '%.*s': %s\n", (int)(e - s), s, why);
            return -1;
        }
        n++;
        s = e;
    }
    *nrules = n;
    return 0;
}

/* Called once at the start of an emulated function, with the lock held. Returns the error to
   inject, or 0 to go on. With a rule of 2-3, call 1 passes, calls 2 and 3 fail and call 4 passes. */
int standin_fault(enum standin_fn fn)
{
    /* Counted before the rules are looked at, so the first call has ordinal 1. A call that fails
       by injection still uses up its number. */
    long long ord = ++g_calls[fn];
    if (standin_cfg.verbose >= 2)
        fprintf(stderr, "cuda-standin: trace: %s #%lld\n", g_fns[fn].name, ord);
    for (int i = 0; i < g_nrules; i++) {
        const struct rule *r = &g_rules[i];
        if (r->fn == (int)fn && ord >= r->lo && (r->hi < 0 || ord <= r->hi)) {
            const char *name = standin_error_name(r->code, NULL);
            /* The count serves as the index of the next free log slot, so it is raised only after
               the entry has been written. It keeps rising once the log is full. */
            if (standin_live.faults < FAULT_LOG_MAX)
                snprintf(g_fault_log[standin_live.faults], sizeof(g_fault_log[0]),
                         "%s#%lld", g_fns[fn].name, ord);
            standin_live.faults++;
            if (standin_cfg.verbose >= 1)
                fprintf(stderr, "cuda-standin: injected failure: %s call #%lld -> %s (%d)\n",
                        g_fns[fn].name, ord, name ? name : "?", r->code);
            return r->code;
        }
    }
    return SE_SUCCESS;
}

/* ---- messages ------------------------------------------------------------ */

void standin_misuse(const char *fmt, ...)
{
    /* Counted even when messages are switched off, because the strict ledger mode and the ledger
       report depend on the number. */
    standin_live.misuse++;
    if (standin_cfg.quiet)
        return;
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    fprintf(stderr, "cuda-standin: misuse: %s\n", buf);
}

void standin_verbose(const char *fmt, ...)
{
    if (standin_cfg.verbose < 1)
        return;
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    fprintf(stderr, "cuda-standin: %s\n", buf);
}

/* Needs verbosity 2, one step above standin_verbose. fn indexes the name table directly, so it
   must be a valid id. */
void standin_trace(enum standin_fn fn, const char *fmt, ...)
{
    if (standin_cfg.verbose < 2)
        return;
    va_list ap;
    va_start(ap, fmt);
    char buf[512];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    fprintf(stderr, "cuda-standin: trace: %s: %s\n", g_fns[fn].name, buf);
}

/* ---- ledger ---------------------------------------------------------------- */

static long long live_total(const struct standin_counts *c)
{
    return c->mem_allocs + c->contexts + c->primary_retains + c->pushes +
           c->streams + c->events + c->modules + c->textures + c->decoders +
           c->mapped_frames + c->ctx_locks;
}

/* Writes one key=value line for scripts, then a readable report. dprintf goes straight to the
   descriptor, past the stdio buffers, so callers that share it with stdio have to flush first. */
static void ledger_write(int fd, const struct standin_counts *c)
{
    long long live = live_total(c);
    dprintf(fd,
            "cuda-standin-ledger: live=%lld mem_allocs=%lld mem_bytes=%lld contexts=%lld "
            "primary_retains=%lld pushes=%lld streams=%lld events=%lld modules=%lld "
            "textures=%lld decoders=%lld mapped_frames=%lld ctx_locks=%lld misuse=%lld "
            "faults=%lld\n",
            live, c->mem_allocs, c->mem_bytes, c->contexts, c->primary_retains, c->pushes,
            c->streams, c->events, c->modules, c->textures, c->decoders, c->mapped_frames,
            c->ctx_locks, c->misuse, c->faults);
    dprintf(fd, "cuda-standin ledger (pid %ld):\n", (long)getpid());
    dprintf(fd, "  device memory    : %lld blocks, %lld bytes live (peak %lld bytes)\n",
            c->mem_allocs, c->mem_bytes, c->mem_peak_bytes);
    dprintf(fd, "  contexts         : %lld live, %lld primary retains, %lld pushes not popped\n",
            c->contexts, c->primary_retains, c->pushes);
    dprintf(fd, "  streams / events : %lld / %lld live\n", c->streams, c->events);
    dprintf(fd, "  modules          : %lld loaded\n", c->modules);
    dprintf(fd, "  texture objects  : %lld live\n", c->textures);
    dprintf(fd, "  NVDEC decoders   : %lld live, %lld frames mapped, %lld context locks\n",
            c->decoders, c->mapped_frames, c->ctx_locks);
    dprintf(fd, "  misuse           : %lld calls rejected\n", c->misuse);
    dprintf(fd, "  injected faults  : %lld", c->faults);
    /* The loop stops at the log size. With 18 faults it prints 16 entries, and the next step ends
       the list with ", ...)". */
    for (long long i = 0; i < c->faults && i < FAULT_LOG_MAX; i++)
        dprintf(fd, "%s%s", i ? ", " : " (", g_fault_log[i]);
    if (c->faults)
        dprintf(fd, "%s)", c->faults > FAULT_LOG_MAX ? ", ..." : "");
    dprintf(fd, "\n  result           : %s\n", live ? "LEFT OVER" : "clean");
}

/* The order counts: standin_fini tests for LEDGER_CHECK or higher to cover the strict mode too.
   LEDGER_OFF is zero and so is the default of g_ledger_mode. */
enum { LEDGER_OFF, LEDGER_PRINT, LEDGER_CHECK, LEDGER_STRICT };
static int g_ledger_mode;
static int g_leak_exit = 3;
static char *g_ledger_file;

/* An unset or empty variable gives the default and returns 0. Base 0 lets values be written as
   0x5a or with a leading 0 for octal. Trailing characters or a value out of range abort the
   process, so a test does not run with a setting it did not ask for. */
static int env_int(const char *name, long long dflt, long long lo, long long hi, long long *out)
{
    const char *v = getenv(name);
    *out = dflt;
    if (!v || !*v)
        return 0;
    char *end;
    /* strtoll reports overflow only through errno and never clears it, so an old value would look
       like a failure. */
    errno = 0;
    long long x = strtoll(v, &end, 0);
    if (errno || *end || x < lo || x > hi) {
        fprintf(stderr, "cuda-standin: %s='%s' is not a number in [%lld, %lld]\n", name, v, lo, hi);
        abort();
    }
    *out = x;
    return 1;
}

STANDIN_HIDDEN unsigned int standin_parse_codecs(const char *list);

/* Runs when the library is loaded, before main in a program linked against it, and therefore
   writes the settings without the lock. Text settings follow the rule of env_int: empty counts as
   unset, and an unknown word aborts. */
__attribute__((constructor)) static void standin_init(void)
{
    long long v;
    env_int("CUDA_STANDIN_DEVICES", 1, 0, 64, &v);
    standin_cfg.devices = (int)v;
    env_int("CUDA_STANDIN_VERBOSE", 0, 0, 2, &v);
    standin_cfg.verbose = (int)v;
    env_int("CUDA_STANDIN_QUIET", 0, 0, 1, &v);
    standin_cfg.quiet = (int)v;
    env_int("CUDA_STANDIN_FILL", 0x5a, 0, 255, &v);
    standin_cfg.fill = (unsigned char)v;
    env_int("CUDA_STANDIN_MEMORY", 8LL << 30, 0, 1LL << 50, &v);
    standin_cfg.memory_limit = (unsigned long long)v;
    env_int("CUDA_STANDIN_LEAK_EXIT", 3, 1, 255, &v);
    g_leak_exit = (int)v;

    const char *s = getenv("CUDA_STANDIN_LINEAR_INT");
    if (s && *s) {
        if (!strcmp(s, "point"))
            standin_cfg.linear_int_point = 1;
        else if (strcmp(s, "filter")) {
            fprintf(stderr, "cuda-standin: CUDA_STANDIN_LINEAR_INT='%s': want filter or point\n", s);
            abort();
        }
    }
    s = getenv("CUDA_STANDIN_NVDEC_CODECS");
    if (s && *s)
        standin_cfg.nvdec_codec_mask = standin_parse_codecs(s);

    s = getenv("CUDA_STANDIN_LEDGER");
    if (s && *s) {
        if (!strcmp(s, "off") || !strcmp(s, "0"))
            g_ledger_mode = LEDGER_OFF;
        else if (!strcmp(s, "print"))
            g_ledger_mode = LEDGER_PRINT;
        else if (!strcmp(s, "check") || !strcmp(s, "1"))
            g_ledger_mode = LEDGER_CHECK;
        else if (!strcmp(s, "strict"))
            g_ledger_mode = LEDGER_STRICT;
        else {
            fprintf(stderr, "cuda-standin: CUDA_STANDIN_LEDGER='%s': want off, print, check or strict\n", s);
            abort();
        }
    }
    s = getenv("CUDA_STANDIN_LEDGER_FILE");
    if (s && *s) {
        /* %p becomes the process id */
        size_t n = strlen(s);
        g_ledger_file = malloc(n + 32);
        if (g_ledger_file) {
            char *o = g_ledger_file;
            for (const char *p = s; *p; p++) {
                if (p[0] == '%' && p[1] == 'p') {
                    o += sprintf(o, "%ld", (long)getpid());
                    p++;
                } else
                    *o++ = *p;
            }
            *o = 0;
        }
    }
    s = getenv("CUDA_STANDIN_FAIL");
    if (s && *s) {
        /* Parsing straight into the active table is acceptable here because a failure ends the
           process. cuda_standin_set_failures cannot do that and goes through a copy. */
        if (parse_plan(s, g_rules, &g_nrules)) {
            fprintf(stderr, "cuda-standin: CUDA_STANDIN_FAIL does not parse; aborting\n");
            abort();
        }
    }
}

/* Runs at normal process exit or when the library is unloaded. It judges a copy of the counters,
   so the lock is not held during the output or the call to _exit. */
__attribute__((destructor)) static void standin_fini(void)
{
    standin_lock();
    struct standin_counts c = standin_live;
    standin_unlock();
    long long live = live_total(&c);
    /* Leftover objects count as bad in any mode, misuse only in strict mode. Whether that has
       consequences is decided below by the mode. */
    int bad = live > 0 || (g_ledger_mode == LEDGER_STRICT && c.misuse > 0);

    /* The file is written whenever a name was given, even with the ledger off or nothing left
       over. Failing to open it is reported but does not change the exit status. */
    if (g_ledger_file) {
        int fd = open(g_ledger_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ledger_write(fd, &c);
            close(fd);
        } else
            fprintf(stderr, "cuda-standin: cannot write %s: %s\n", g_ledger_file, strerror(errno));
    }
    /* Print mode always reports, check and strict only when something is wrong. The stdio streams
       are flushed first so the program's own output comes before the report. */
    if (g_ledger_mode == LEDGER_PRINT || (g_ledger_mode >= LEDGER_CHECK && bad)) {
        fflush(stdout);
        fflush(stderr);
        ledger_write(2, &c);
    }
    if (g_ledger_mode >= LEDGER_CHECK && bad) {
        dprintf(2, "cuda-standin: %s at exit; exiting with status %d\n",
                live ? "objects left" : "misuse seen", g_leak_exit);
        fflush(NULL);
        /* The process is already exiting with its own status, and calling exit again from here
           would be undefined. _exit replaces the status but skips the remaining handlers and
           buffers, which is why everything is flushed just before. */
        _exit(g_leak_exit);
    }
}

/* ---- control interface (cuda_standin.h) ------------------------------------ */

STANDIN_EXPORT int cuda_standin_set_failures(const char *plan)
{
    /* Parsed into a local array without the lock, so a plan with an error returns -1 and leaves
       the active rules and call counts as they were. */
    struct rule rules[MAX_RULES];
    int n;
    if (parse_plan(plan, rules, &n))
        return -1;
    standin_lock();
    /* Rules and counters change under one lock, so no call sees the new plan with old ordinals.
       Call 1 is then the first call after this function. A NULL or empty plan removes all rules. */
    memcpy(g_rules, rules, sizeof(rules[0]) * n);
    g_nrules = n;
    memset(g_calls, 0, sizeof(g_calls));
    standin_unlock();
    return 0;
}

/* For libnvcuvid.so.1: the id of a function name (-1 if unknown). */
STANDIN_EXPORT int cuda_standin_fn_id(const char *name);
int cuda_standin_fn_id(const char *name)
{
    return name ? fn_lookup(name, strlen(name)) : -1;
}

/* Number of calls since loading or since the last accepted plan, including those that failed.
   Aliases are accepted. NULL or an unknown name gives -1, which differs from 0 for a function that
   was not called. */
STANDIN_EXPORT long long cuda_standin_call_count(const char *function)
{
    if (!function)
        return -1;
    int fn = fn_lookup(function, strlen(function));
    if (fn < 0)
        return -1;
    standin_lock();
    long long n = g_calls[fn];
    standin_unlock();
    return n;
}

STANDIN_EXPORT void cuda_standin_set_device_count(int count)
{
    standin_lock();
    /* Clamped to 0..64, the same range that standin_init accepts, but without an error for values
       outside it. */
    standin_cfg.devices = count < 0 ? 0 : count > 64 ? 64 : count;
    standin_unlock();
}

STANDIN_EXPORT long long cuda_standin_ledger(struct cuda_standin_ledger *out, size_t size)
{
    standin_lock();
    struct standin_counts c = standin_live;
    standin_unlock();
    if (out) {
        struct cuda_standin_ledger l = {
            .mem_allocs = c.mem_allocs, .mem_bytes = c.mem_bytes,
            .mem_peak_bytes = c.mem_peak_bytes, .contexts = c.contexts,
            .primary_retains = c.primary_retains, .pushes = c.pushes,
            .streams = c.streams, .events = c.events, .modules = c.modules,
            .textures = c.textures, .decoders = c.decoders,
            .mapped_frames = c.mapped_frames, .ctx_locks = c.ctx_locks,
            .misuse = c.misuse, .faults = c.faults,
        };
        /* Copies no more than the caller's size, so a caller built with a shorter structure gets
           the leading members and nothing is written past its end. If size is larger, the bytes
           beyond are left alone. out may be NULL when only the returned live total is wanted. */
        memcpy(out, &l, size < sizeof(l) ? size : sizeof(l));
    }
    return live_total(&c);
}

/* Can be called at any time. The figures are those of the moment the copy was taken, and the lock
   is free again while the text is written. */
STANDIN_EXPORT void cuda_standin_ledger_print(int fd)
{
    standin_lock();
    struct standin_counts c = standin_live;
    standin_unlock();
    ledger_write(fd, &c);
}
