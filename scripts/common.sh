# Shared by the scripts in this folder, which all work from the top of the checkout.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# What the page's formatter reads. Language files and sticker packs keep their own layout.
page_files='\.(m?js|css|html|d\.ts)$'

step() { printf '\n== %s\n' "$*"; }

configure() { [[ -f build/$1/build.ninja ]] || cmake --preset "$1"; }

# build PRESET [TARGET...]
build() {
  local preset=$1
  shift
  step "Building ($preset)"
  configure "$preset"
  cmake --build "build/$preset" ${1:+--target "$@"}
}

# sources PATTERN [PATH...]: the project's files, committed or not, whose names match.
sources() {
  local pattern=$1 file
  shift
  git ls-files --cached --others --exclude-standard -- "$@" | while read -r file; do
    if [[ $file =~ $pattern && -f $file ]]; then echo "$file"; fi
  done
}
