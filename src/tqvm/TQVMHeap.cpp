// The heap's roots. The object table and the incremental collector build on
// this record; until they do, no handle names a live object.

#include "tqvm/TQVMImp.h"

namespace tqvm {

void TQVMHeap::init()
{
    grey.init(65536);
    roots.init(4096);
    freeRoots.init(1024);
}

void TQVMHeap::reinit(ObjectDestructor)
{
    grey.clear();
    roots.clear();
    freeRoots.clear();
}

uint32_t TQVMHeap::allocAndClearStaticRoot()
{
    Box null;
    null.u64 = 0;
    roots.push(null);
    return (uint32_t)(roots.count - 1);
}

uint32_t TQVMHeap::allocDynamicRoot()
{
    int index;
    if (!freeRoots.pop(index)) return allocAndClearStaticRoot();
    roots.data[index].u64 = 0;
    return (uint32_t)index;
}

void TQVMHeap::freeDynamicRoot(uint32_t index)
{
    roots.data[index].u64 = 0;
    freeRoots.push((int)index);
}

uint8_t* TQVMHeap::getObject(uint32_t)
{
    return nullptr;
}

void TQVMHeap::greyObject(uint32_t) {}

uint32_t TQVMHeap::newInstance(Module*)
{
    return 0;
}

void TQVMHeap::collect(bool) {}

} // namespace tqvm
