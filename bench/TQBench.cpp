// tqbench: runs the same six programs in the script VM (assembled classes) and
// in the two reference Lua interpreters, in one run on one machine, and prints
// the ratio of the VM's time to each of theirs.
//
//   tqbench [--repeat N] [--quick] [--only NAME] [--markdown FILE]
//           [--lua CMD] [--luajit CMD] [--scripts DIR] [--base DIR] [--lua-dir DIR]
//
// Every time is CPU time of the measured part only (class loading and Lua's
// start-up are outside it), the best of N runs. Each program's result is
// checked against the value computed here, so a wrong VM or a wrong program
// shows up as "wrong result" instead of a fast time.

#include "tqvm/TQVM.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// ------------------------------------------------------------------ options

struct Options {
    int repeat = 3;
    bool quick = false;
    std::string only;
    std::string markdown;
    std::string lua = "lua5.4";
    std::string luajit = "luajit";
    std::string scripts = TQ_BENCH_SCRIPT_DIR; // the benchmark classes
    std::string base = TQ_BENCH_BASE_DIR;      // the tqlang base library
    std::string luaDir = TQ_BENCH_LUA_DIR;
};
Options s_opt;

// This thread's CPU time: a collector step's own cost, without the time a
// loaded machine gives to other work meanwhile.
double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// ------------------------------------------------------------------ VM host

// Class files are looked up by the path the engine uses: dots become folders
// up to the first "<", generic brackets become braces.
std::string classFile(const std::string& dir, const char* className)
{
    std::string path = dir + "/";
    bool generic = false;
    for (const char* c = className; *c; c++) {
        if (*c == '<') generic = true;
        if (*c == '.' && !generic) path += '/';
        else if (*c == '<') path += '{';
        else if (*c == '>') path += '}';
        else path += *c;
    }
    return path + ".tqclass";
}

void* hostOpen(tqvm::VMInstance*, const char* className)
{
    for (const std::string* dir : {&s_opt.scripts, &s_opt.base}) {
        if (FILE* f = fopen(classFile(*dir, className).c_str(), "rb")) return f;
    }
    return nullptr;
}
uint64_t hostRead(tqvm::VMInstance*, void* stream, void* destination, uint64_t count)
{
    return fread(destination, 1, count, (FILE*)stream);
}
void hostClose(tqvm::VMInstance*, void* stream) { fclose((FILE*)stream); }
void* hostMalloc(tqvm::VMInstance*, uint64_t size) { return malloc(size ? size : 1); }
void hostFree(tqvm::VMInstance*, void* block) { free(block); }
int hostSwap(tqvm::VMInstance*, int, int, bool) { return 0; }

// ------------------------------------------------------------------ results

struct Timing {
    bool ok = false;
    double seconds = 0;
    std::string note; // why there is no time
};

struct Benchmark {
    const char* name;  // also the Lua file's name
    const char* title;
    std::vector<long long> sizes;
    long long (*expected)(const std::vector<long long>& sizes);
    // One VM run: fills seconds (and the collector figures) or a note.
    Timing (*runVM)(const Benchmark& b);
};

// The allocation benchmark's collector figures over all its runs: the
// longest step of any run, the mean of every step.
double s_longestStep = 0, s_stepTotal = 0, s_longestStepCpu = 0;
int s_steps = 0;

Timing vmFailure(const char* what, int code)
{
    Timing t;
    char text[512];
    snprintf(text, sizeof text, "%s failed (%d): %s", what, code, tqvm::VM::getErrorMessage());
    t.note = text;
    for (char& c : t.note)
        if (c == '\n') c = ' ';
    return t;
}

// Calls a static function of the benchmark class with int arguments.
int callStatic(const char* className, const char* function, std::vector<long long> args, tqvm::Box& result)
{
    std::vector<tqvm::Box> boxes;
    for (long long a : args) boxes.push_back(tqvm::VM::i32Box((int)a));
    result.u64 = 0;
    return tqvm::VM::call(className, function, boxes.data(), (int)boxes.size(), result);
}

Timing checked(const Benchmark& b, long long got, double seconds)
{
    Timing t;
    long long want = b.expected(b.sizes);
    if (got != want) {
        t.note = "wrong result " + std::to_string(got) + ", expected " + std::to_string(want);
        return t;
    }
    t.ok = true;
    t.seconds = seconds;
    return t;
}

// A program that is one call of bench.<Class>.run with the sizes.
Timing runCall(const Benchmark& b, const char* className)
{
    int code = tqvm::VM::loadModule(className);
    if (code) return vmFailure("loading the class", code);
    tqvm::Box result;
    double t0 = cpuSeconds();
    code = callStatic(className, "run", b.sizes, result);
    double t1 = cpuSeconds();
    if (code) return vmFailure("run", code);
    tqvm::VM::forceGC(true); // leave no garbage to the next run
    return checked(b, result.i32, t1 - t0);
}

Timing vmFib(const Benchmark& b) { return runCall(b, "bench.Fib"); }
Timing vmArith(const Benchmark& b) { return runCall(b, "bench.Arith"); }
Timing vmArrays(const Benchmark& b) { return runCall(b, "bench.Arrays"); }
Timing vmStrings(const Benchmark& b) { return runCall(b, "bench.Strings"); }
Timing vmDispatch(const Benchmark& b) { return runCall(b, "bench.Dispatch"); }

// Frames of allocation with one collector step after each, the way the engine
// schedules the collector; the steps count in the total. From the second run
// on, the first frames' steps also free the previous run's live set: it was
// still rooted when the last cycle ended, and so outlives the next one.
Timing vmAlloc(const Benchmark& b)
{
    const char* cls = "bench.Alloc";
    long long frames = b.sizes[0], perFrame = b.sizes[1], live = b.sizes[2], replaced = b.sizes[3];
    int code = tqvm::VM::loadModule(cls);
    if (code) return vmFailure("loading the class", code);
    tqvm::Box result;
    if ((code = callStatic(cls, "setup", {live}, result))) return vmFailure("setup", code);
    tqvm::VM::forceGC(true);
    double longest = 0, stepTotal = 0, longestCpu = 0;
    long long total = 0;
    double t0 = cpuSeconds();
    for (long long k = 0; k < frames; k++) {
        if ((code = callStatic(cls, "frame", {k, perFrame, replaced}, result))) return vmFailure("frame", code);
        total += result.i32;
        auto s0 = std::chrono::steady_clock::now();
        double c0 = threadSeconds();
        tqvm::VM::forceGC(false);
        double step = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
        longest = std::max(longest, step);
        longestCpu = std::max(longestCpu, threadSeconds() - c0);
        stepTotal += step;
    }
    double t1 = cpuSeconds();
    tqvm::VM::forceGC(true);
    Timing t = checked(b, total, t1 - t0);
    if (t.ok) {
        s_longestStep = std::max(s_longestStep, longest);
        s_longestStepCpu = std::max(s_longestStepCpu, longestCpu);
        s_stepTotal += stepTotal;
        s_steps += (int)frames;
    }
    return t;
}

// ------------------------------------------------------------------ Lua side

// Runs `interpreter [flags] file sizes...` without a shell and reads the
// "<result> <seconds>" line the program prints.
Timing runLua(const Benchmark& b, const std::string& interpreter, const char* flag)
{
    Timing t;
    std::string file = s_opt.luaDir + "/" + b.name + ".lua";
    std::vector<std::string> argv = {interpreter};
    if (flag) argv.push_back(flag);
    argv.push_back(file);
    for (long long s : b.sizes) argv.push_back(std::to_string(s));
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        t.note = "no pipe";
        return t;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid;
    int err = posix_spawnp(&pid, interpreter.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (err != 0) {
        close(pipeFds[0]);
        t.note = interpreter + " not found";
        return t;
    }
    std::string out;
    char buffer[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, (size_t)n);
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    long long got = 0;
    double seconds = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || sscanf(out.c_str(), "%lld %lf", &got, &seconds) != 2) {
        t.note = interpreter + " failed";
        return t;
    }
    return checked(b, got, seconds);
}

// ------------------------------------------------------------------ programs

long long fibOf(const std::vector<long long>& s)
{
    long long a = 0, b = 1;
    for (long long i = 0; i < s[0]; i++) {
        long long c = a + b;
        a = b;
        b = c;
    }
    return a;
}

long long arithOf(const std::vector<long long>& s)
{
    long long outer = s[0], inner = s[1];
    // (i * j) % 7 depends on the residues only: count them.
    long long ci[7] = {}, cj[7] = {};
    for (long long r = 0; r < 7; r++) {
        ci[r] = outer / 7 + (r < outer % 7);
        cj[r] = inner / 7 + (r < inner % 7);
    }
    long long isum = 0;
    for (int a = 0; a < 7; a++)
        for (int c = 0; c < 7; c++) isum += ci[a] * cj[c] * ((a * c) % 7);
    double d = 0.5 * (double)outer * (double)(inner * (inner - 1) / 2);
    return isum + (long long)(d / 1000);
}

long long allocOf(const std::vector<long long>& s) { return s[1] * (s[0] * (s[0] - 1) / 2); }

long long arraysOf(const std::vector<long long>& s)
{
    long long sum = 0;
    for (long long i = 0; i < s[0]; i++) sum += (i + s[1]) % 1000;
    return sum;
}

long long stringsOf(const std::vector<long long>& s)
{
    long long length = 0;
    for (long long i = 0; i < s[0] / 2; i++) length += 4 + (long long)std::to_string(i).size();
    return length;
}

long long dispatchOf(const std::vector<long long>& s)
{
    long long n = s[0];
    return (n / 3) * 6 + (n % 3 >= 1) * 1 + (n % 3 >= 2) * 2;
}

std::vector<Benchmark> benchmarks()
{
    // Sizes: fib's argument; outer x inner loop counts; frames, objects per
    // frame, live set, live objects replaced per frame; elements (a multiple
    // of 1000) and rounds; appends; calls.
    std::vector<Benchmark> list = {
        {"fib", "fib(32): calls and returns", {32}, fibOf, vmFib},
        {"arith", "int and double arithmetic, 10^8 iterations", {10000, 10000}, arithOf, vmArith},
        {"alloc", "allocation: 10^7 objects, 10^5 live", {100, 100000, 100000, 1000}, allocOf, vmAlloc},
        {"arrays", "array fill, copy, sum: 10^6 elements x 10", {1000000, 10}, arraysOf, vmArrays},
        {"strings", "StringBuilder: 10^6 appends", {1000000}, stringsOf, vmStrings},
        {"dispatch", "virtual dispatch: 10^7 calls, 3 classes", {10000000}, dispatchOf, vmDispatch},
    };
    if (s_opt.quick) { // a smoke run of the whole chain
        list[0].sizes = {20};
        list[1].sizes = {1000, 1000};
        list[2].sizes = {10, 100000, 100000, 1000};
        list[3].sizes = {100000, 2};
        list[4].sizes = {100000};
        list[5].sizes = {100000};
    }
    return list;
}

// ------------------------------------------------------------------ report

Timing best(const std::vector<Timing>& runs)
{
    Timing b;
    for (const Timing& t : runs) {
        if (!t.ok) return t; // a failure is reported, not hidden by a good run
        if (!b.ok || t.seconds < b.seconds) b = t;
    }
    return b;
}

std::string cell(const Timing& t)
{
    char text[64];
    if (!t.ok) return "n/a";
    snprintf(text, sizeof text, "%.4f", t.seconds);
    return text;
}

std::string ratio(const Timing& vm, const Timing& ref)
{
    char text[64];
    if (!vm.ok || !ref.ok || ref.seconds <= 0) return "n/a";
    snprintf(text, sizeof text, "%.2f", vm.seconds / ref.seconds);
    return text;
}

struct Row {
    const Benchmark* b;
    Timing vm, lua, luajit;
};

std::string goal(const Row& r)
{
    if (!r.vm.ok || !r.lua.ok || !r.luajit.ok) return "n/a";
    const bool met = r.vm.seconds <= 0.67 * r.lua.seconds && r.vm.seconds <= r.luajit.seconds;
    return met ? "met" : "not met";
}

void writeMarkdown(const std::vector<Row>& rows, FILE* out)
{
    fprintf(out, "# Script VM benchmarks\n\n");
    fprintf(out, "CPU seconds, best of %d; ratio = this VM's time / the other's (below 1: this VM is faster).\n", s_opt.repeat);
    fprintf(out, "Goal: at most 0.67 x Lua 5.4 and at most 1 x LuaJIT -joff, every program.\n");
    fprintf(out, "Machine: %u cores.%s\n\n", std::thread::hardware_concurrency(),
            s_opt.quick ? " Quick run: sizes well below the ones named." : "");
    fprintf(out, "| Benchmark | tqvm (s) | Lua 5.4 (s) | LuaJIT -joff (s) | tqvm / Lua 5.4 | tqvm / LuaJIT -joff | Goal |\n");
    fprintf(out, "|---|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        fprintf(out, "| %s | %s | %s | %s | %s | %s | %s |\n", r.b->title, cell(r.vm).c_str(), cell(r.lua).c_str(),
                cell(r.luajit).c_str(), ratio(r.vm, r.lua).c_str(), ratio(r.vm, r.luajit).c_str(), goal(r).c_str());
    }
    if (s_steps) {
        fprintf(out,
                "\nAllocation: longest single collection step of all %d runs %.3f ms (%.3f ms of thread CPU time), "
                "mean %.3f ms over %d steps (one per frame); goal under 2 ms.\n",
                s_opt.repeat, s_longestStep * 1e3, s_longestStepCpu * 1e3, s_stepTotal / s_steps * 1e3, s_steps);
    }
    bool notes = false;
    for (const Row& r : rows) {
        const Timing* all[3] = {&r.vm, &r.lua, &r.luajit};
        const char* who[3] = {"tqvm", "Lua 5.4", "LuaJIT -joff"};
        for (int i = 0; i < 3; i++) {
            if (all[i]->ok) continue;
            if (!notes) fprintf(out, "\n");
            notes = true;
            fprintf(out, "- %s, %s: %s\n", r.b->name, who[i], all[i]->note.c_str());
        }
    }
}

void usage()
{
    fprintf(stderr,
            "usage: tqbench [--repeat N] [--quick] [--only NAME] [--markdown FILE]\n"
            "               [--lua CMD] [--luajit CMD] [--scripts DIR] [--base DIR] [--lua-dir DIR]\n");
    exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--repeat") s_opt.repeat = std::max(1, atoi(value().c_str()));
        else if (a == "--quick") s_opt.quick = true;
        else if (a == "--only") s_opt.only = value();
        else if (a == "--markdown") s_opt.markdown = value();
        else if (a == "--lua") s_opt.lua = value();
        else if (a == "--luajit") s_opt.luajit = value();
        else if (a == "--scripts") s_opt.scripts = value();
        else if (a == "--base") s_opt.base = value();
        else if (a == "--lua-dir") s_opt.luaDir = value();
        else usage();
    }

    tqvm::Config config = {hostOpen, hostRead, hostClose, hostMalloc, hostFree, hostSwap};
    int vmCode = tqvm::VM::init(&config, tqvm::LOAD_BUILTINS);

    std::vector<Benchmark> list = benchmarks();
    std::vector<Row> rows;
    printf("%-46s %10s %10s %10s %8s %8s\n", "benchmark", "tqvm", "lua5.4", "luajit", "/lua", "/luajit");
    for (const Benchmark& b : list) {
        if (!s_opt.only.empty() && s_opt.only != b.name) continue;
        std::vector<Timing> vm, lua, luajit;
        for (int r = 0; r < s_opt.repeat; r++) {
            vm.push_back(vmCode ? vmFailure("VM init", vmCode) : b.runVM(b));
            lua.push_back(runLua(b, s_opt.lua, nullptr));
            luajit.push_back(runLua(b, s_opt.luajit, "-joff"));
        }
        Row row = {&b, best(vm), best(lua), best(luajit)};
        printf("%-46s %10s %10s %10s %8s %8s\n", b.title, cell(row.vm).c_str(), cell(row.lua).c_str(),
               cell(row.luajit).c_str(), ratio(row.vm, row.lua).c_str(), ratio(row.vm, row.luajit).c_str());
        if (!row.vm.ok) printf("    tqvm: %s\n", row.vm.note.c_str());
        if (!row.lua.ok) printf("    lua5.4: %s\n", row.lua.note.c_str());
        if (!row.luajit.ok) printf("    luajit: %s\n", row.luajit.note.c_str());
        fflush(stdout);
        rows.push_back(row);
    }
    if (s_steps) {
        printf("alloc: longest collection step of all runs %.3f ms (%.3f ms thread CPU), mean %.3f ms over %d steps\n",
               s_longestStep * 1e3, s_longestStepCpu * 1e3, s_stepTotal / s_steps * 1e3, s_steps);
    }
    if (!s_opt.markdown.empty()) {
        FILE* out = fopen(s_opt.markdown.c_str(), "w");
        if (!out) {
            fprintf(stderr, "tqbench: cannot write %s\n", s_opt.markdown.c_str());
            return 1;
        }
        writeMarkdown(rows, out);
        fclose(out);
    }
    return 0;
}
