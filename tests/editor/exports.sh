#!/usr/bin/env bash
# Both deliverables export the editor's 29 entry points under their JNI
# names: exports.sh FILE...
set -euo pipefail
names=(
  preInit init reinit resize quit update render event
  create reparent setProperty setGlobalProperty setFeatureEnabled setState setMesh
  getProperties getWorldBounds invokeFunctionOnHandle
  reloadAsset overrideAsset overrideAssetRange
  createMutableMesh clearMutableMesh addPolygonsToMutableMesh
  rayCast__II editorRayCast rayCast__IFFFFFFLcom_tq_tqeng_TQColliderResult_2
  rayCast__IIILcom_tq_tqeng_TQColliderResult_2 dequeueMessage
)
[ ${#names[@]} -eq 29 ] || { echo "expected list holds ${#names[@]} names"; exit 1; }
status=0
for file in "$@"; do
  exported=$(nm -D --defined-only "$file" | awk '$2 == "T" { print $3 }')
  for n in "${names[@]}"; do
    grep -qx "Java_com_tq_tqeng_TQEngineJNI_$n" <<<"$exported" || { echo "$file: missing Java_com_tq_tqeng_TQEngineJNI_$n"; status=1; }
  done
  count=$(grep -c '^Java_' <<<"$exported" || true)
  [ "$count" -eq 29 ] || { echo "$file: $count Java_ exports, expected 29"; status=1; }
done
[ $status -eq 0 ] && echo "exports: ${#names[@]} entry points in $#"
exit $status
