#!/usr/bin/env python3
"""Writes THIRD_PARTY_LICENSES.md at the program root: for every required row of the credits
overlay, the Debian copyright file of each package that brings it (packages that
tools/bootstrap.sh installs), and the font's own licence file.

    tools/third_party_licenses.py                  rewrite the document
    tools/third_party_licenses.py --check          exit 1 when the document is out of date
    tools/third_party_licenses.py --linked BUILD   exit 1 when the shipped programs of the Ninja
                                                   build folder BUILD are built from a package
                                                   that no section lists, or a section lists a
                                                   package they no longer use
"""
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "THIRD_PARTY_LICENSES.md"
DOC_DIR = pathlib.Path("/usr/share/doc")

# Each heading is a required row's name in the credits overlay (game/ui/credits.cpp); each
# source is a Debian package or a file below the program root.
SECTIONS = [
    ("SDL2 + libepoxy", ["libsdl2-dev", "libepoxy-dev"]),
    ("OpenAL Soft + libsndfile", ["libopenal-dev", "libsndfile1-dev"]),
    ("libpulse", ["libpulse-dev"]),
    ("zlib + libzip", ["zlib1g-dev", "libzip-dev"]),
    ("stb + FreeType", ["libstb-dev", "libfreetype-dev"]),
    ("tinygltf", ["libtinygltf-dev"]),
    ("OpenSSL libcrypto", ["libssl-dev"]),
    ("KissFFT + CLI11", ["libkissfft-dev", "libcli11-dev"]),
    ("fmt, nlohmann-json, glm, pcg-cpp", ["libfmt-dev", "nlohmann-json3-dev", "libglm-dev", "libpcg-cpp-dev"]),
    ("cpp-httplib + Brotli", ["libcpp-httplib-dev", "libbrotli-dev"]),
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


# The programs that ship (the install step lays out these two).
PROGRAMS = ["qorvale", "qorvale-buildapi"]
# The compiler's and the C library's runtime and the kernel's headers: the toolchain itself,
# whose runtime exceptions ask nothing of a program built with it.
TOOLCHAIN = re.compile(r"^(libc6-dev|linux-libc-dev|libstdc\+\+-\d+-dev|libgcc-\d+-dev)$")


def run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def owners(paths):
    """The Debian package of each system file: {path: package}; a file no package holds is
    absent."""
    found = {}
    paths = sorted(paths)
    for at in range(0, len(paths), 500):
        done = subprocess.run(["dpkg-query", "-S", *paths[at:at + 500]], capture_output=True, text=True)
        for line in done.stdout.splitlines():
            packages, sep, path = line.partition(": ")
            if sep and not packages.startswith("diversion by"):
                found[path.strip()] = packages.split(",")[0].strip().split(":")[0]
    return found


def source_packages(packages):
    out = run(["dpkg-query", "-W", "-f", "${Package} ${source:Package}\n", *sorted(packages)])
    return dict(line.split()[:2] for line in out.splitlines() if len(line.split()) >= 2)


def linked_check(build):
    """What the shipped programs are built from, by Debian source package: the libraries their
    link takes in and the system headers their objects were compiled with (header-only
    libraries have nothing else to show), against the packages the sections list."""
    build = pathlib.Path(build).resolve()
    if not (build / "build.ninja").is_file():
        sys.exit(f"{build} is not a Ninja build folder")
    inputs = run(["ninja", "-C", str(build), "-t", "inputs", *PROGRAMS]).split()
    local = (str(ROOT), str(build))
    system = [p for p in inputs if p.startswith("/") and not p.startswith(local)]
    libraries = {p for p in system if ".so" in pathlib.Path(p).name or p.endswith(".a")}
    objects = [p for p in inputs if p.endswith((".o", ".gch"))]
    headers = set()
    for line in run(["ninja", "-C", str(build), "-t", "deps", *objects]).splitlines():
        path = line.strip()
        if line.startswith((" ", "\t")) and path.startswith("/") and not path.startswith(local):
            headers.add(path)
    found = owners(libraries | headers)
    unowned = sorted((libraries | headers) - set(found))
    if unowned:
        sys.exit("not from any Debian package, so its licence is unknown here: " + ", ".join(unowned[:5]))
    used = {}
    # A library names its package better than one of its headers does.
    for path, package in sorted(found.items(), key=lambda item: (item[0] not in libraries, item[0])):
        if not TOOLCHAIN.match(package):
            used.setdefault(package, path)
    listed = {source for _, sources in SECTIONS for source in sources if not source.startswith("file:")}
    sources = source_packages(set(used) | listed)
    listed_sources = {sources[p] for p in listed}
    used_sources = {sources[p] for p in used}
    problems = []
    for package, path in sorted(used.items()):
        if sources[package] not in listed_sources:
            problems.append(f"the shipped programs are built from {package} ({path}), which no section "
                            "lists: give it a row in game/ui/credits.cpp and a section here")
    for package in sorted(listed):
        if sources[package] not in used_sources:
            problems.append(f"a section lists {package}, which the shipped programs no longer use")
    if problems:
        sys.exit("\n".join(problems))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--linked":
        linked_check(sys.argv[2])
        return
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
