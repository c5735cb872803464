// tqbindbench: native calls from script against calls of an empty script
// function of the same arity, in one run on one machine, and the path
// finder's column scan from script against the same scan called from C++ on
// the same arrays.
//
//   tqbindbench [--repeat N] [--calls N] [--markdown FILE]
//
// Each loop is an assembled script function (bench.Bind) making N calls;
// times are CPU seconds of the loop only, best of N runs taken in turn. The
// targets: each native call at most 2x the empty call, the scan from script
// at most 1.5x the scan from C++.

#include "TQBenchSupport.h"
#include "TQCamera.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQScriptBindings.h"
#include "TQStringMap.h"
#include "WXPathFinder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

tqvm::Box i32(int v)
{
    return tqvm::VM::i32Box(v);
}

void check(int rc, const char* what)
{
    if (rc) {
        fprintf(stderr, "tqbindbench: %s failed: %s\n", what, tqvm::VM::getErrorMessage());
        exit(1);
    }
}

// Seconds of one call of the script function with these arguments.
double timeCall(const char* function, const std::vector<tqvm::Box>& args)
{
    double t0 = cpuSeconds();
    check(tqvm::VM::call("bench.Bind", function, args.data(), (int)args.size()), function);
    return cpuSeconds() - t0;
}

struct Row {
    const char* name;
    double measured, reference, target;
};

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3, calls = 1000000;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqbindbench [--repeat N] [--calls N] [--markdown FILE]", repeat, markdown,
                     [&](int n, char** v, int& i) { return tqBenchIntOption(n, v, i, "--calls", calls, 10); }))
        return 2;

    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQEngineState_setRenderSize(640, 480);
    TQResourceFile::setAssetFolder(TQ_BIND_BENCH_ASSETS);
    std::ifstream in(TQ_BIND_BENCH_CLASS, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.empty()) {
        fprintf(stderr, "tqbindbench: no %s\n", TQ_BIND_BENCH_CLASS);
        return 1;
    }
    TQResourceFile::override("scripts/bench/Bind.tqclass", bytes.data(), (int)bytes.size());
    TQScript::init();

    // The entity bears the name looked for, so the search itself ends at
    // once and what is timed is the native's own work: the text's
    // conversion and its string-map look-up.
    TQHandle root = TQEntity::create(TQEntity::getRoot());
    TQEntity(TQEntity::create(root)).setName(TQStringMap::fetchId("other"));
    TQEntity(root).setName(TQStringMap::fetchId("target"));
    tqvm::Box vec, name, cells, results;
    check(tqvm::VM::newObject("tqeng.math.TQVec3", nullptr, 0, vec), "TQVec3");
    check(tqvm::VM::stringFromUTF8Bytes("target", name, false), "string");
    tqvm::Box n128 = i32(128);
    check(tqvm::VM::call("bench.Bind", "makeCells", &n128, 1, cells), "cells");
    check(tqvm::VM::call("bench.Bind", "makeCells", &n128, 1, results), "results");
    // Rooted for the whole run: the loops allocate nothing, but the VM may
    // collect between calls.
    for (const tqvm::Box& live : {vec, name, cells, results}) tqvm::VM::setRoot(tqvm::VM::allocRoot(), live);
    tqvm::Array cellView, resultView;
    check(tqvm::VM::getArray(cells, &cellView), "cell view");
    check(tqvm::VM::getArray(results, &resultView), "result view");
    for (int i = 0; i < 128; i++) ((uint32_t*)cellView.data)[i] = (i % 7 == 0) ? 0x1000u : (i % 11 == 0 ? 0x341u : 0);

    const int scans = calls / 10;
    const tqvm::Box entity = i32(root.raw_handle());
    struct Pair {
        const char* name;
        const char* native;
        const char* reference;
        std::vector<tqvm::Box> args;
    } pairs[] = {
        {"TQEngine.width__get", "getter", "getterReference", {i32(calls)}},
        {"TQEntity.setTranslation (TQVec3)", "translate", "translateReference", {i32(calls), entity, vec}},
        {"TQEntity.findFirstNamed (string)", "find", "findReference", {i32(calls), entity, name}},
    };
    std::vector<Row> rows;
    for (const Pair& p : pairs) {
        double best = 1e30, bestRef = 1e30;
        for (int r = 0; r < repeat; r++) {
            best = std::min(best, timeCall(p.native, p.args));
            bestRef = std::min(bestRef, timeCall(p.reference, p.args));
        }
        rows.push_back({p.name, best, bestRef, 2.0});
    }
    // The scan: from script through the native, and from C++ on the same
    // arrays; the results must agree.
    double best = 1e30, bestRef = 1e30;
    std::vector<uint32_t> fromCpp(128);
    for (int r = 0; r < repeat; r++) {
        best = std::min(best, timeCall("scan", {i32(scans), cells, results}));
        check(tqvm::VM::getArray(cells, &cellView), "cell view");
        double t0 = cpuSeconds();
        for (int i = 0; i < scans; i++) {
            Wexly::calculateColumn((const uint32_t*)cellView.data, fromCpp.data(), 128, 3);
            __asm__ __volatile__("" : : "r"(fromCpp.data()) : "memory");
        }
        bestRef = std::min(bestRef, cpuSeconds() - t0);
    }
    // The collector may have moved the arrays since they were first viewed.
    check(tqvm::VM::getArray(results, &resultView), "result view");
    if (memcmp(fromCpp.data(), resultView.data, 128 * 4) != 0) {
        fprintf(stderr, "tqbindbench: the scan from script gave another result (%08x %08x, %08x %08x)\n",
                fromCpp[0], ((const uint32_t*)resultView.data)[0], fromCpp[127], ((const uint32_t*)resultView.data)[127]);
        return 1;
    }
    rows.push_back({"WXPathFinder.calculateColumnNative (128 cells)", best, bestRef, 1.5});

    std::string out = "| call | ns per call | reference ns | ratio | target |\n|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        int n = strstr(r.name, "calculateColumn") ? scans : calls;
        char line[256];
        snprintf(line, sizeof line, "| %s | %.1f | %.1f | %.2f | %s %.1f |\n", r.name, r.measured * 1e9 / n,
                 r.reference * 1e9 / n, r.measured / r.reference, r.measured / r.reference <= r.target ? "met," : "missed,",
                 r.target);
        out += line;
    }
    out += "\nReferences: an empty script function of the same arity for the natives; the same scan called from C++ "
           "for the path finder.\n";
    fputs(out.c_str(), stdout);
    if (!markdown.empty()) {
        FILE* f = fopen(markdown.c_str(), "w");
        if (f) {
            fputs(out.c_str(), f);
            fclose(f);
        }
    }
    return 0;
}
