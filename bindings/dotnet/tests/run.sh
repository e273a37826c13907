#!/usr/bin/env bash
# Compiles the C# binding, its tests and the example with Mono's C# compiler
# and runs them against a Linux build of the library.
#   bindings/dotnet/tests/run.sh LIBRARY_DIR C_REFERENCE WORK_DIR [CUDA_STANDIN_DIR]
# LIBRARY_DIR holds libframebridge.so; with CUDA_STANDIN_DIR the CUDA cases run
# on the driver stand-in too.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dotnet=$(dirname "$here")
root=$(cd "$dotnet/../.." && pwd)
library_dir=$1 c_reference=$2 work=$3 standin=${4:-}
for program in mcs mono; do
  command -v "$program" >/dev/null ||
    { echo "$program is missing: scripts/setup.sh installs mono-mcs and mono-runtime" >&2; exit 1; }
done
rm -rf "$work" && mkdir -p "$work"

# The binding as a library of its own, with its Mono library map, and the
# example built against it; the tests compile the binding in, to reach its
# internals.
mcs -nologo -warnaserror -target:library -out:"$work/Framebridge.dll" "$dotnet/Framebridge.cs"
cp "$dotnet/Framebridge.dll.config" "$work/"
mcs -nologo -warnaserror -r:"$work/Framebridge.dll" -out:"$work/Thumbnail.exe" "$dotnet/examples/Thumbnail.cs"
mcs -nologo -warnaserror -out:"$work/FramebridgeTests.exe" "$dotnet/Framebridge.cs" "$here/FramebridgeTests.cs"

path=$library_dir${standin:+:$standin}${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
cuda=()
[ -z "$standin" ] || cuda=(--cuda 0)
status=0
LD_LIBRARY_PATH=$path mono --debug "$work/FramebridgeTests.exe" --reference "$c_reference" \
  --fixtures "$root/tests/fixtures" --sample "$root/samples/sample.mp4" \
  --header "$root/include/framebridge.h" --work "$work/cases" "${cuda[@]}" || status=1

# The example's picture against the C interface's frame shown at the same time.
if (cd "$root" && LD_LIBRARY_PATH=$path mono "$work/Thumbnail.exe" samples/sample.mp4 1.3 "$work/thumbnail.ppm") &&
   "$c_reference" ppm "$root/samples/sample.mp4" 1.3 "$work/reference.ppm" &&
   cmp "$work/thumbnail.ppm" "$work/reference.ppm"; then
  echo "Thumbnail.exe wrote the frame the C interface delivers"
else
  echo "Thumbnail.exe failed or wrote another picture" >&2
  status=1
fi
exit $status
