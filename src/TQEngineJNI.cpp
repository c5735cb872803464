#include "TQEngineJNI.h"

#include "TQMessageQueue.h"

void TQEngineJNI_addError(const char* text)
{
    TQMessageQueue_addError(text);
}
