// tqscenebench: instantiating a scene against making the same calls
// directly from C++, in one run on one machine.
//
//   tqscenebench [--repeat N] [--markdown FILE]
//
// The scene holds 10,000 entities, each with a name, a translation and a
// rotation, as an editor writes them (create, three properties, pop); the
// direct side creates the same entities and sets the same values through
// the entity operations, interning the same names. Flat, all 10,000 are
// children of the parent, and each new child is announced to every earlier
// one, which both sides pay; grouped, they are 100 groups of 100. A third
// scene is the flat one with every entity's GUID declared in one remaps op
// first, the way a scene whose objects name each other does. Each side starts from fresh
// tables; the scene's file is read before the timed part (it is cached by
// path). Times are the best of N runs taken in turn.

#include "TQBenchSupport.h"
#include "TQCamera.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQResourceFile.h"
#include "TQScene.h"
#include "TQSceneWriter.h"
#include "TQStringMap.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kEntities = 10000;

void freshTables()
{
    TQHandle::init();
    TQStringMap::init();
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQScene::init();
}

std::string nameOf(int i)
{
    return "entity" + std::to_string(i);
}

vec3 translationOf(int i)
{
    return vec3((float)(i % 100), (float)(i / 100), 0.5f);
}

constexpr int kGroup = 100;

std::string sceneText(bool remaps, bool grouped)
{
    std::string text = "version 2\n";
    if (remaps) {
        text += "remaps";
        for (int i = 0; i < kEntities; i++) text += " g" + std::to_string(i);
        text += "\n";
    }
    char line[128];
    for (int i = 0; i < kEntities; i++) {
        if (grouped && i % kGroup == 0) text += i ? "pop\ncreate Entity \"\"\n" : "create Entity \"\"\n";
        vec3 t = translationOf(i);
        snprintf(line, sizeof line, "create Entity %s\nproperty name %s\nproperty translation %g,%g,%g\n",
                 remaps ? ("g" + std::to_string(i)).c_str() : "\"\"", nameOf(i).c_str(), t.x, t.y, t.z);
        text += line;
        text += "property rotation 0,0.7071068,0,0.7071068\npop\n";
    }
    return text;
}

double direct(bool grouped)
{
    freshTables();
    TQHandle parent = TQEntity::create(TQEntity::getRoot());
    const quat4 rotation(0.0f, 0.7071068f, 0.0f, 0.7071068f);
    double start = tqBenchNow();
    TQHandle group = parent;
    for (int i = 0; i < kEntities; i++) {
        if (grouped && i % kGroup == 0) group = TQEntity::create(parent);
        TQEntity e(TQEntity::create(group));
        e.setName(TQStringMap::fetchId(nameOf(i).c_str()));
        e.setTranslation(translationOf(i));
        e.setRotation(rotation);
    }
    return tqBenchNow() - start;
}

double scene(const char* path, const std::string& bytes)
{
    freshTables();
    TQResourceFile::override(path, (char*)bytes.data(), (int)bytes.size());
    TQHandle parent = TQEntity::create(TQEntity::getRoot());
    TQScene::preload(path); // reads and caches the data; queues nothing
    double start = tqBenchNow();
    TQHandle first = TQScene::load(path, parent);
    double t = tqBenchNow() - start;
    if (first == TQHandle::null || TQEntity::s_created < kEntities) {
        fprintf(stderr, "tqscenebench: the scene did not build its entities\n");
        exit(1);
    }
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    std::string markdown;
    if (!tqBenchArgs(argc, argv, "tqscenebench [--repeat N] [--markdown FILE]", repeat, markdown)) return 2;
    std::string flat, grouped, linked, error;
    if (!tqscene::compile(sceneText(false, false), flat, error) ||
        !tqscene::compile(sceneText(false, true), grouped, error) ||
        !tqscene::compile(sceneText(true, false), linked, error)) {
        fprintf(stderr, "tqscenebench: %s\n", error.c_str());
        return 1;
    }
    double directFlat = 1e30, directGrouped = 1e30, sceneFlat = 1e30, sceneGrouped = 1e30, sceneLinked = 1e30;
    for (int r = 0; r < repeat; r++) {
        directFlat = std::min(directFlat, direct(false));
        sceneFlat = std::min(sceneFlat, scene("/flat.scene", flat));
        directGrouped = std::min(directGrouped, direct(true));
        sceneGrouped = std::min(sceneGrouped, scene("/grouped.scene", grouped));
        sceneLinked = std::min(sceneLinked, scene("/linked.scene", linked));
    }
    char report[2048];
    snprintf(report, sizeof report,
             "# Scene instantiation\n\n"
             "10,000 entities, each with a name, a translation and a rotation; best of %d.\n\n"
             "| layout | direct C++ calls, ms | scene, ms | ratio |\n|---|---|---|---|\n"
             "| flat: 10,000 children of one entity | %.2f | %.2f | %.2f |\n"
             "| grouped: 100 groups of 100 | %.2f | %.2f | %.2f |\n"
             "| flat, 10,000 GUIDs declared | %.2f | %.2f | %.2f |\n",
             repeat, directFlat * 1e3, sceneFlat * 1e3, sceneFlat / directFlat, directGrouped * 1e3,
             sceneGrouped * 1e3, sceneGrouped / directGrouped, directFlat * 1e3, sceneLinked * 1e3,
             sceneLinked / directFlat);
    fputs(report, stdout);
    if (!markdown.empty()) {
        FILE* f = fopen(markdown.c_str(), "w");
        if (f) {
            fputs(report, f);
            fclose(f);
        }
    }
    return 0;
}
