#!/bin/sh
# A first fit: installs the dependencies (as root; as another user it only
# checks them), builds varnelo in Release, fits the example structure
# (examples/adk) into its map, then says where the results are and gives the
# score of the top solution.  BUILD_DIR (default: build-release), OUT_DIR
# (default: demo-results in the build directory) and JOBS (default: all cores) can be set.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
out=${OUT_DIR:-$build/demo-results}
jobs=${JOBS:-$(nproc)}

"$root/scripts/install-deps.sh"

echo "Building varnelo in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNELO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target varnelo >/dev/null

mkdir -p "$out"
out=$(cd "$out" && pwd)
# The simulated density "density.map" is written into the working directory,
# so the run works inside the results directory.
cd "$out"
"$build/Application/varnelo" --ipdb "$root/examples/adk/pdb1ake.pdb" --iedm "$root/examples/adk/1ake.mrc" \
  --odir "$out" --dangle 20 --nsolutions 10

field() {
  sed -n "s/^REMARK *$1 CCF $2 *: //p" "$out/Solution.pdb" | head -n 1
}

echo
echo "Results in $out:"
echo "  Solution.pdb        the 10 best placements, refined, best first (one MODEL each)"
echo "  Rigid_solution.pdb  the same placements before refinement"
echo "  original.pdb, edm.map, density.map, log.txt"
echo "Top solution: score $(field 6 score), refined score $(field 9 'flex score')," \
  "rotation (gamma beta alpha, radians) $(field 8 R), translation (A) $(field 7 tau)"
