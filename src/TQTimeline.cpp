#include "TQTimeline.h"

#include "TQComponentTable.h"
#include "tqvm/TQNativeError.h"

TQTimelineImp TQTimeline::s_entries[MAX_TIMELINES];
int TQTimeline::s_count = 0;

void TQTimeline::init()
{
    for (int i = 0; i < s_count; ++i) s_entries[i] = TQTimelineImp();
    s_count = 0;
}

// Nothing to release and no per-frame work: the walk only follows the
// entities and keeps the table dense.
void TQTimeline::update()
{
    TQComponentTable_update(s_entries, s_count, &TQTimelineImp::pair, [](TQTimelineImp&, int) {});
}

TQHandle TQTimeline::create(TQHandle entity)
{
    if (s_count >= MAX_TIMELINES) TQ_RAISE("Exceeded timeline count");
    if (entity.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Timeline must be attached to an entity");
    // A stale entity would stay in the pair and make every later update
    // raise; refuse it before anything changes.
    entity.refresh();
    int index = s_count;
    TQTimelineImp& record = s_entries[index];
    record = TQTimelineImp();
    record.pair.init(TQHandle::TYPE_TIMELINE, index);
    ++s_count;
    record.pair.setDependency(entity);
    return record.pair.self;
}

const char* TQTimeline::check() { return TQComponentTable_check(s_entries, s_count, &TQTimelineImp::pair); }
