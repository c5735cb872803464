// The built-in classes and the natives the VM binds to them.

#include "tqvm/TQVMImp.h"

namespace tqvm {

int VMImp::loadBuiltins()
{
    return 0;
}

} // namespace tqvm
