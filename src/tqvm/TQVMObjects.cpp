// The embedding interface's access to object data, arrays and strings. The
// object layouts come with the heap; until then no handle names a live object,
// so every operation on an object reports the null object.

#include "tqvm/TQVMImp.h"

namespace tqvm {

int VM::getField(const char*, const char*, const Box&, Box* value)
{
    *value = nullBox();
    return s_imp->errorOccurred(81);
}

int VM::setField(const char*, const char*, const Box&, const Box&)
{
    return s_imp->errorOccurred(81);
}

int VM::getMemberData(const Box&, int, int, void*)
{
    return s_imp->errorOccurred(130);
}

int VM::setMemberData(const Box&, int, int, const void*)
{
    return s_imp->errorOccurred(129);
}

int VM::getMemberVariableOffset(const char* className, const char* member, int* offset)
{
    Item* item = nullptr;
    int rc = s_imp->validatePair(className, member, ITEM_MEMBER_VARIABLE, ITEM_MEMBER_VARIABLE, &item);
    if (rc) return s_imp->errorOccurred(rc * 256 + 113);
    *offset = ((Variable*)item)->location;
    return 0;
}

int VM::describeMemberVariable(const char*, const char*, bool, char*, int, char*, int, int*, int*)
{
    return s_imp->errorOccurred(145);
}

int VM::getArray(const Box&, Array*)
{
    return 1;
}

int VM::getByteArray(const Box&, ByteArray*, int)
{
    return 1;
}

int VM::stringFromUTF8Bytes(const char*, Box& result, bool)
{
    result = nullBox();
    return 1;
}

int VM::UTF8BytesFromString(const Box&, char* buffer, int size)
{
    if (size > 0) buffer[0] = 0;
    return 1;
}

} // namespace tqvm
