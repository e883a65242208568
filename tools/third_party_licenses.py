#!/usr/bin/env python3
"""Writes THIRD_PARTY_LICENSES.md at the program root: for every required row of the credits
overlay, the Debian copyright file of each package that brings it (packages that
tools/bootstrap.sh installs), and the font's own licence file.

    tools/third_party_licenses.py            rewrite the document
    tools/third_party_licenses.py --check    exit 1 when the document is out of date
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "THIRD_PARTY_LICENSES.md"
DOC_DIR = pathlib.Path("/usr/share/doc")

# Each heading is a required row's name in the credits overlay (game/ui/credits.cpp); each
# source is a Debian package or a file below the program root.
SECTIONS = [
    ("SDL2 + libepoxy", ["libsdl2-dev", "libepoxy-dev"]),
    ("OpenAL Soft + libsndfile", ["libopenal-dev", "libsndfile1-dev"]),
    ("zlib + libzip", ["zlib1g-dev", "libzip-dev"]),
    ("stb + FreeType", ["libstb-dev", "libfreetype-dev"]),
    ("tinygltf", ["libtinygltf-dev"]),
    ("OpenSSL libcrypto", ["libssl-dev"]),
    ("KissFFT + CLI11", ["libkissfft-dev", "libcli11-dev"]),
    ("fmt, nlohmann-json, glm, pcg-cpp, cpp-httplib",
     ["libfmt-dev", "nlohmann-json3-dev", "libglm-dev", "libpcg-cpp-dev", "libcpp-httplib-dev"]),
    ("backward-cpp + libdw", ["libbackward-cpp-dev", "libdw-dev"]),
    ("DejaVu Sans", ["file:assets/fonts/DejaVuSans-LICENSE.txt"]),
]


def bootstrap_packages():
    text = (ROOT / "tools" / "bootstrap.sh").read_text()
    block = re.search(r"PACKAGES=\((.*?)\n\)", text, re.S)
    if not block:
        sys.exit("tools/bootstrap.sh: no PACKAGES list")
    return set(block.group(1).split())


def source_text(source, installed):
    if source.startswith("file:"):
        path = ROOT / source[len("file:"):]
        return f"From `{source[len('file:'):]}`", path.read_text(encoding="utf-8", errors="replace")
    if source not in installed:
        sys.exit(f"{source} is not among the packages tools/bootstrap.sh installs")
    path = DOC_DIR / source / "copyright"
    if not path.is_file():
        sys.exit(f"{path} is missing: run tools/bootstrap.sh first")
    return f"Debian package `{source}`", path.read_text(encoding="utf-8", errors="replace")


def render():
    installed = bootstrap_packages()
    out = [
        "# Third-party licences",
        "",
        "The notices that the licences of the libraries linked into Qorvale and of its font ask a",
        "distribution to carry, one section per required row of the credits overlay (Shift+F1).",
        "Written by tools/third_party_licenses.py from the Debian copyright files of the packages",
        "tools/bootstrap.sh installs; do not edit by hand.",
    ]
    for heading, sources in SECTIONS:
        out += ["", f"## {heading}"]
        for source in sources:
            title, body = source_text(source, installed)
            out += ["", f"### {title}", "", "```text", body.rstrip("\n").replace("```", "'''"), "```"]
    return "\n".join(out) + "\n"


def main():
    text = render()
    if sys.argv[1:] == ["--check"]:
        current = DOC.read_text(encoding="utf-8") if DOC.is_file() else ""
        if current != text:
            sys.exit(f"{DOC.name} is out of date: run tools/third_party_licenses.py")
        return
    if sys.argv[1:]:
        sys.exit(__doc__)
    DOC.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
