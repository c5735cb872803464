// Verification (mode 0) and linking (mode 1) of a class's code. Until the
// verifier exists every class passes unchanged.

#include "tqvm/TQVMImp.h"

namespace tqvm {

int VMImp::processModuleCode(Module&, int)
{
    return 0;
}

} // namespace tqvm
