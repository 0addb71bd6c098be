#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root, its programs run from
# there, its dependencies, documentation and completion checked, and `cmake --install` compared.
# Usage: package_test.sh DEB PACKAGE_BUILD SOURCE_DIR TESTED_ZOOM SCRATCH
set -euo pipefail
deb=$1 package_build=$2 source=$3 tested_zoom=$4 scratch=$5

failures=0
fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$scratch"
mkdir -p "$scratch"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
# The Python module's package, where the build made one, beside the main one.
python_deb=$(find "$(dirname "$deb")" -maxdepth 1 -name 'python3-bilinear-zoom_*.deb' | head -1)
[[ -z $python_deb ]] || dpkg-deb -x "$python_deb" "$root"

# Installed files, one relative path a line.
list_files() {
    (cd "$1" && find . -type f | sort)
}
for file in usr/bin/bilinear-demo usr/bin/bilinear-zoom \
    usr/share/man/man1/bilinear-demo.1.gz usr/share/man/man1/bilinear-zoom.1.gz \
    usr/share/bash-completion/completions/bilinear-zoom \
    usr/share/doc/bilinear-demo/copyright usr/share/doc/bilinear-demo/changelog.gz; do
    [[ -f $root/$file ]] || fail "the package lacks /$file"
done

# cmake --install puts the same files in the same places.
"${CMAKE:-cmake}" --install "$package_build" --prefix "$scratch/install/usr" >/dev/null
diff <(list_files "$root") <(list_files "$scratch/install") ||
    fail "cmake --install and the package install different files"

# The programs run from the unpacked root: the demo's whole transcript, and zooms into a grid
# and into a PNG file that match those of the build under test.
"$root/usr/bin/bilinear-demo" >"$scratch/transcript.txt"
cmp "$scratch/transcript.txt" "$source/tests/demo/data/transcript.utf-8.txt" ||
    fail "the packaged demo's transcript differs"
example=$source/examples/counter-5x10.pgm
cmp <("$root/usr/bin/bilinear-zoom" --zoom 2 "$example") <("$tested_zoom" --zoom 2 "$example") ||
    fail "the packaged bilinear-zoom prints another grid"
"$root/usr/bin/bilinear-zoom" --zoom 3 "$source/docs/chart.png" "$scratch/packaged.png"
"$tested_zoom" --zoom 3 "$source/docs/chart.png" "$scratch/tested.png"
cmp "$scratch/packaged.png" "$scratch/tested.png" ||
    fail "the packaged bilinear-zoom writes another PNG"

# The module imports from where Debian's Python looks, and zooms as the program does.
if [[ -n $python_deb ]]; then
    modules=$root/usr/lib/python3/dist-packages
    compgen -G "$modules/bilinear_zoom.cpython-*.so" >/dev/null ||
        fail "the Python package lacks the module in /usr/lib/python3/dist-packages"
    [[ -f $modules/bilinear_zoom.pyi ]] || fail "the Python package lacks the module's stub"
    [[ $(dpkg-deb -f "$python_deb" Depends) == *python3-numpy* ]] ||
        fail "the Python package does not depend on python3-numpy"
    [[ -f $root/usr/share/doc/python3-bilinear-zoom/copyright ]] ||
        fail "the Python package lacks its copyright"
    /usr/bin/python3 -c 'import sys; sys.exit("/usr/lib/python3/dist-packages" not in sys.path)' ||
        fail "Debian's Python does not look in /usr/lib/python3/dist-packages"
    "$tested_zoom" --zoom 2.5 --edges clamp "$example" "$scratch/tested.pgm"
    PYTHONPATH=$modules /usr/bin/python3 - "$example" "$scratch/tested.pgm" <<'PYTHON' ||
import sys
import bilinear_zoom
zoomed = bilinear_zoom.zoom(bilinear_zoom.read(sys.argv[1]), 2.5, edges="clamp")
sys.exit(int((zoomed != bilinear_zoom.read(sys.argv[2])).any()))
PYTHON
        fail "the packaged Python module zooms otherwise than bilinear-zoom"
fi

# Every shared library the programs and the module load comes from a package that the control
# file of its package depends on.
for program in "$root"/usr/bin/* "$root"/usr/lib/python3/dist-packages/*.so; do
    [[ -e $program ]] || continue
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $program != *.so ]] || depends=$(dpkg-deb -f "$python_deb" Depends)
    for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        # ldd names the dynamic loader by its path alone.
        path=$(ldd "$program" | awk -v lib="$library" '$1 == lib { print $3 }
            $1 ~ "/" lib "$" { print $1 }')
        [[ -n $path ]] || {
            fail "$program needs $library, which this machine lacks"
            continue
        }
        owner=$(dpkg-query -S "$(realpath "$path")" 2>/dev/null ||
            dpkg-query -S "$path" 2>/dev/null) || owner=""
        owner=${owner%%:*}
        [[ -n $owner ]] || {
            fail "no package owns $path ($library)"
            continue
        }
        [[ ", $depends" == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
            fail "${program##*/} needs $library from $owner, which Depends ($depends) lacks"
    done
done

# Every option of bilinear-zoom --help is in its manual page and offered by its completion.
manual=$(gzip -dc "$root/usr/share/man/man1/bilinear-zoom.1.gz")
completion=$root/usr/share/bash-completion/completions/bilinear-zoom
offered=$(bash -c 'source "$1"; COMP_WORDS=(bilinear-zoom -); COMP_CWORD=1; _bilinear_zoom
                   printf "%s\n" "${COMPREPLY[@]}"' _ "$completion")
options=$("$root/usr/bin/bilinear-zoom" --help | grep -oE -- '(^|[ ,])--?[a-z][a-z-]*' |
    tr -d ' ,' | sort -u)
[[ -n $options ]] || fail "found no options in bilinear-zoom --help"
for option in $options; do
    grep -qF -- "${option//-/\\-}" <<<"$manual" || fail "the manual page lacks $option"
    grep -qxF -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
formats=$(bash -c 'source "$1"; COMP_WORDS=(bilinear-zoom --format ""); COMP_CWORD=2
                   _bilinear_zoom; echo "${COMPREPLY[*]}"' _ "$completion")
[[ $formats == "png jpeg pgm ppm webp tiff" ]] || fail "--format completes to '$formats'"

((failures == 0)) || exit 1
echo "the package's $(list_files "$root" | wc -l) files check out"
