// The game's logo scene as the launcher runs it, at 640 x 360 for a number
// of frames (600 by default): the time from the start of the program to the
// first rendered frame on screen, and each frame's update and render times
// as the engine's stage timer adds them up (its per-second counters). The
// update has a budget of 2 ms a frame; the render is set beside the raw-GL
// frame of tqpipelinebench (the same size, in pipeline.md). Needs a display
// (scripts/bench starts Xvfb).
//
//   tqlogobench [--assets DIR] [--frames N] [--markdown FILE]

#include "TQBenchWindow.h"

#include "TQEngine.h"
#include "TQTimer.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kUpdateBudgetMs = 2.0;

// What the stage timer added for one update or render: the counters are
// zeroed by the first update of each wall-clock second, before it adds its
// own time.
double added(double before, double after, const TQFLSCounters& was, const TQFLSCounters& is)
{
    return was.currentSecond == is.currentSecond ? after - before : after;
}

struct Stats {
    double mean = 0, median = 0, worst = 0;
};

Stats statsOf(std::vector<double> v)
{
    Stats s;
    if (v.empty()) return s;
    for (double x : v) s.mean += x;
    s.mean /= (double)v.size();
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.worst = v.back();
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    const double start = tqBenchNow();
    std::string assets = TQ_LOGO_BENCH_ASSETS;
    int frames = 600, repeat = 1;
    std::string markdown;
    auto option = [&](int count, char** args, int& i) {
        if (i + 1 >= count) return false;
        if (!strcmp(args[i], "--assets")) assets = args[++i];
        else if (!strcmp(args[i], "--frames")) frames = std::max(1, atoi(args[++i]));
        else return false;
        return true;
    };
    if (!tqBenchArgs(argc, argv, "tqlogobench [--assets DIR] [--frames N] [--markdown FILE]", repeat, markdown,
                     option))
        return 2;
    // A copy of the asset folder: start-up rewrites engine.config where it runs.
    std::string dir = "/tmp/tqlogobench-" + std::to_string(getpid());
    std::string copy = "rm -rf '" + dir + "' && cp -R '" + assets + "' '" + dir + "'";
    if (system(copy.c_str()) != 0) return 2;

    if (!tqBenchOpenWindow("tqlogobench", kWidth, kHeight)) return 2;
    SDL_WM_SetCaption("Wexly's Whirligigs", "Wexly's Whirligigs");
    // The engine's log would drown the figures.
    fflush(stdout);
    int saved = dup(1);
    if (!freopen("/dev/null", "w", stdout)) return 2;
    TQEngine_init(kWidth, kHeight, 0, dir.c_str());
    TQEngine_swap("/logo/main.scene");

    double firstFrame = -1;
    std::vector<double> updates, renders;
    for (int f = 0; f < frames; f++) {
        TQFLSCounters was = TQFLS_counters();
        TQEngine_update(1.0 / 60.0);
        TQFLSCounters updated = TQFLS_counters();
        TQEngine_render();
        TQFLSCounters rendered = TQFLS_counters();
        SDL_GL_SwapBuffers();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        if (rendered.renders == updated.renders) continue; // a scene switch was pending
        if (firstFrame < 0) {
            glFinish();
            firstFrame = tqBenchNow() - start;
            continue; // the scene's first frame also loads its shaders' variants
        }
        updates.push_back(added(was.updateTime, updated.updateTime, was, updated));
        renders.push_back(rendered.renderTime - updated.renderTime);
    }
    fflush(stdout);
    dup2(saved, 1);
    (void)system(("rm -rf '" + dir + "'").c_str());
    if (firstFrame < 0) {
        fprintf(stderr, "tqlogobench: no frame was rendered\n");
        _exit(1);
    }

    Stats u = statsOf(updates), r = statsOf(renders);
    bool met = u.mean < kUpdateBudgetMs;
    printf("logo scene %dx%d, %d frames: first frame %.0f ms after start\n", kWidth, kHeight, frames,
           firstFrame * 1e3);
    printf("update per frame: mean %.3f ms, median %.3f, worst %.3f (budget %.1f ms)%s\n", u.mean, u.median, u.worst,
           kUpdateBudgetMs, met ? "" : "  NOT MET");
    printf("render per frame: mean %.3f ms, median %.3f, worst %.3f (see pipeline.md for the raw-GL frame)\n", r.mean,
           r.median, r.worst);
    if (FILE* md = markdown.empty() ? nullptr : fopen(markdown.c_str(), "w")) {
        fprintf(md, "| size | frames | first frame | update mean | update median | update worst | update budget | "
                    "render mean | render median | render worst |\n");
        fprintf(md, "|---|---|---|---|---|---|---|---|---|---|\n");
        fprintf(md, "| %dx%d | %d | %.0f ms | %.3f ms | %.3f ms | %.3f ms | %.1f ms%s | %.3f ms | %.3f ms | %.3f ms |\n",
                kWidth, kHeight, frames, firstFrame * 1e3, u.mean, u.median, u.worst, kUpdateBudgetMs,
                met ? "" : " NOT MET", r.mean, r.median, r.worst);
        fclose(md);
    }
    fflush(stdout);
    // The engine is left running: its teardown is not what is measured.
    _exit(met ? 0 : 3);
}
