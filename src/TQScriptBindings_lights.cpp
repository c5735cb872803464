// The natives of tqeng.TQLightProbe. None may run on the worker script's
// thread: the probe table belongs to the main thread, which captures from it
// while the worker runs.

#include "TQScriptBindings_private.h"

#include "TQLightProbe.h"

namespace tqvm {
namespace {

using namespace bindings;

// ---------------------------------------------------------------------------
// tqeng.TQLightProbe (the probe view refuses a handle of another type)

TQLightProbe probeArg(const Box& box)
{
    return TQLightProbe(handleArg(box));
}

int wrapper_tqeng_TQLightProbe_getParent(const Box* args, Box& result)
{
    setHandle(result, probeArg(args[0]).getDependency());
    return 0;
}

// Marks the probe for capture at the next render.
int wrapper_tqeng_TQLightProbe_generate(const Box* args, Box&)
{
    probeArg(args[0]).generate();
    return 0;
}

int wrapper_tqeng_TQLightProbe_create(const Box* args, Box& result)
{
    setHandle(result, TQLightProbe::create(ownerArg(args[0])));
    return 0;
}

const NativeBinding s_rows[] = {
    MAIN_ROW("tqeng.TQLightProbe", "getParent", wrapper_tqeng_TQLightProbe_getParent, 1, false),
    MAIN_ROW("tqeng.TQLightProbe", "generate", wrapper_tqeng_TQLightProbe_generate, 1, false),
    MAIN_ROW("tqeng.TQLightProbe", "create", wrapper_tqeng_TQLightProbe_create, 1, true),
};

} // namespace

namespace bindings {
TQ_NATIVE_GROUP(lightBindings, s_rows)
}

} // namespace tqvm
