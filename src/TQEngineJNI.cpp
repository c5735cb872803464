#include "TQEngineJNI.h"

#include "TQMessageQueue.h"
#include "TQStringUtil.h"

#include <cstring>

void TQEngineJNI_addError(const char* text)
{
    TQMessageQueue_addError(text);
}

int parseOptions(const TQJNIOptions* options, int count, const char* word)
{
    if (!word) return 0;
    for (int i = 0; i < count; ++i)
        if (strcmp(options[i].name, word) == 0) return options[i].value;
    return 0;
}

bool TQJNITokenizer::next(char* dst, int size)
{
    if (!m_text || m_text[m_position] == '\0') return false;
    const char* start = m_text + m_position;
    const char* comma = strchr(start, ',');
    int length = comma ? (int)(comma - start) : (int)strlen(start);
    TQ_STRCPY_RANGE(dst, start, size, 0, length);
    m_position += length + (comma ? 1 : 0);
    return true;
}
