#!/usr/bin/env bash
# The test command: installs the Debian packages that the tests and checks need, where missing,
# then builds and runs every test and check (cmake --workflow --preset test).
set -euo pipefail
cd "$(dirname "$0")/.."
me=${0##*/}

# Kept in step with docs/building.md's list for installing by hand.
packages=(
    cmake ninja-build g++                  # the build
    pkg-config                             # what the codecs linked statically need
    libpng-dev libjpeg-dev                 # bilinear-zoom's formats
    libwebp-dev libtiff-dev libgif-dev     # its WebP, TIFF and GIF
    webp libtiff-tools                     # cwebp, dwebp, webpmux, img2webp and tiffcp, tiffinfo:
                                           # files made and decoded by others, for the format tests
    libgtest-dev googletest                # the tests; the sources for the Windows build
    libxml2-dev                            # reading back --explain's SVG picture
    libjpeg-turbo-progs icc-profiles-free  # djpeg's samples and real ICC profiles to compare
    pngcheck                               # a second opinion on the PNGs written in bands
    attr acl                               # the attributes and ACLs of a replaced output
    python3-opencv                         # OpenCV's own resize, to compare --like opencv with
    valgrind clang-tidy cppcheck           # the checks
    clang libclang-rt-dev                  # the Clang build and the fuzzers
    g++-mingw-w64-x86-64-posix wine wine64 # the Windows build and its tests
    g++-aarch64-linux-gnu qemu-user-static # the AArch64 build and its tests
    dpkg-dev file lintian                  # the Debian package and its tests
    emscripten nodejs npm chromium         # the web page and its browser tests
    fonts-nanum                            # Korean glyphs for the page's screenshots
    python3-pil python3-torch              # the other libraries, whose resizes are compared
    libvips-tools                          # the vips command, to compare --like vips with
    python3-skimage python3-scipy          # scikit-image's resize and the SciPy it runs on
    imagemagick                            # ImageMagick's convert, whose resize is compared
    python3-dev pybind11-dev python3-numpy # the Python module, bilinear_zoom
    python3-pytest                         # its tests
    python3-setuptools python3-wheel       # pip install . without reaching the network
    python3-venv                           # the virtual environment it is installed into
    jupyter-nbconvert python3-ipykernel    # the notebook lesson, run top to bottom
    python3-matplotlib                     # its pictures
)

if command -v dpkg-query >/dev/null && command -v apt-get >/dev/null; then
    missing=()
    # A tool already on the PATH serves, whichever package brought it: a machine with another
    # Node.js has its own npm, which Debian's npm package would conflict with.
    declare -A command_of=([nodejs]=node [npm]=npm [chromium]=chromium)
    for package in "${packages[@]}"; do
        command=${command_of[$package]:-}
        [[ -n $command ]] && command -v "$command" >/dev/null && continue
        [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) == *"install ok installed"* ]] ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        if ((EUID == 0)); then
            as_root=()
        elif command -v sudo >/dev/null; then
            as_root=(sudo)
        else
            echo "$me: these packages are missing and neither root nor sudo can install them:" \
                "${missing[*]}" >&2
            exit 1
        fi
        echo "$me: installing ${missing[*]}"
        "${as_root[@]}" apt-get update </dev/null
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
    fi
else
    echo "$me: not Debian or Ubuntu; install the packages of docs/building.md by hand if the tests ask" >&2
fi

exec cmake --workflow --preset test
