// Running functions. Until the interpreter exists natives are called directly
// and a script body runs as an empty function.

#include "tqvm/TQVMImp.h"

namespace tqvm {

int VMImp::invoke(Stack*, Function* fn, signed char argc, const Box* args, Box* result)
{
    return run(fn, args, argc, result);
}

int VMImp::run(Function* fn, const Box* args, int, Box* result)
{
    if (fn->native) return fn->native(args, *result) ? 1 : 0;
    return 0;
}

} // namespace tqvm
