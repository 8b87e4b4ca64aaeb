#!/usr/bin/env python3
"""Packages the build that the tests run against and checks the two packages,
kel (the command line tool) and kel-devtool (the window), as Debian would:
lintian (no errors, no warnings), desktop-file-validate and appstreamcli on
what they install, their file lists and fields (kel and everything it depends
on, however deep, free of Qt; kel-devtool on exactly its version of kel), and
the installed programs themselves (--version, a build of the shipped starter
pack, and man pages and completions that name every command and option that
`kel --help` and `kel help COMMAND` list). With --hardened (a build made with
Debian's build flags) also the programs' hardening: PIE, relro, bind-now,
stack protector and fortified functions, and no hardening tag from lintian.

Exits 77, which CTest reports as skipped, only when a tool it needs is not
installed; scripts/setup installs them all.
"""

import argparse
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

APP_ID = "io.github.kel.Workbench"
CLI_ID = "io.github.kel.Cli"
PACKAGES = ("kel", "kel-devtool")
ICON_SIZES = (48, 128, 256)
STARTER_PACK = "usr/share/kel/starter-pack"
SKIP = 77


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


class Check:
    def __init__(self):
        self.failures = []

    def expect(self, ok, message):
        if not ok:
            self.failures.append(message)
        return ok


def build_packages(cpack, build, work):
    """Runs cpack; returns {package name: .deb path}."""
    result = run([cpack, "--config", str(build / "CPackConfig.cmake"), "-B", str(work)])
    if result.returncode != 0:
        sys.exit("cpack failed:\n" + result.stdout + result.stderr)
    packages = {path.name.split("_")[0]: path for path in work.glob("*.deb")}
    if sorted(packages) != sorted(PACKAGES):
        sys.exit(f"cpack made {sorted(p.name for p in work.glob('*.deb'))} in {work}, "
                 f"not one package each of {PACKAGES}")
    return packages


def expected_files(source):
    """{package name: {path: link target or None}} of every file it must hold."""
    kel = {
        "usr/bin/kel": None,
        f"usr/share/metainfo/{CLI_ID}.metainfo.xml": None,
        "usr/share/man/man1/kel.1.gz": None,
        "usr/share/bash-completion/completions/kel": None,
        "usr/share/zsh/vendor-completions/_kel": None,
        "usr/share/fish/vendor_completions.d/kel.fish": None,
        "usr/share/doc/kel/copyright": None,
        "usr/share/doc/kel/changelog.gz": None,
        "usr/share/doc/kel/examples/starter-pack": "../../../kel/starter-pack",
    }
    pack = source / "examples" / "starter-pack"
    for path in pack.rglob("*"):
        if path.is_file():
            kel[f"{STARTER_PACK}/" + path.relative_to(pack).as_posix()] = None
    devtool = {
        "usr/bin/kel-devtool": None,
        f"usr/share/applications/{APP_ID}.desktop": None,
        f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg": None,
        f"usr/share/metainfo/{APP_ID}.metainfo.xml": None,
        "usr/share/man/man1/kel-devtool.1.gz": None,
        "usr/share/doc/kel-devtool/copyright": None,
        "usr/share/doc/kel-devtool/changelog.gz": None,
    }
    for size in ICON_SIZES:
        devtool[f"usr/share/icons/hicolor/{size}x{size}/apps/{APP_ID}.png"] = None
    return {"kel": kel, "kel-devtool": devtool}


def package_files(package):
    """{path: (mode, owner, link target or None)} of the files (not folders)
    in a .deb."""
    files = {}
    for line in run(["dpkg-deb", "-c", str(package)]).stdout.splitlines():
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        name, _, target = name.partition(" -> ")
        name = name.removeprefix("./").rstrip("/")
        if name and not mode.startswith("d"):
            files[name] = (mode, owner, target or None)
    return files


def depends_of(fields):
    depends = re.search(r"^Depends: (.*)$", fields, re.M)
    return [d.strip() for d in depends.group(1).split(",")] if depends else []


def installed_closure(names):
    """The installed packages that NAMES depend on, however deep (Depends and
    Pre-Depends, as dpkg knows them here), NAMES included. Of alternatives,
    those installed; what is not installed here (virtual names) is left out."""
    seen, todo = set(), list(names)
    while todo:
        name = todo.pop().split(":")[0]
        if name in seen:
            continue
        result = run(["dpkg-query", "-W", "-f=${db:Status-Status}\n${Pre-Depends}, ${Depends}\n",
                      name])
        lines = result.stdout.splitlines()
        if result.returncode != 0 or not lines or lines[0] != "installed":
            continue
        seen.add(name)
        for alternatives in ", ".join(lines[1:]).split(","):
            for choice in alternatives.split("|"):
                if choice.strip():
                    todo.append(choice.split()[0])
    return seen


def is_qt(name):
    return name.startswith(("libqt", "qt6-", "qt5-")) or "qt6" in name


def check_contents(check, packages, source, version):
    expected = expected_files(source)
    held = {}
    for name, package in packages.items():
        files = package_files(package)
        for path in files:
            held.setdefault(path, []).append(name)
        for path, target in sorted(expected[name].items()):
            if not check.expect(path in files, f"not in {name}: /{path}"):
                continue
            mode, owner, link = files[path]
            if target is not None:
                check.expect(link == target, f"/{path} in {name} links to {link}, not {target}")
                continue
            wanted = "-rwxr-xr-x" if path.startswith("usr/bin/") else "-rw-r--r--"
            check.expect(mode == wanted, f"/{path} in {name} has mode {mode}, not {wanted}")
            check.expect(owner == "root/root", f"/{path} in {name} belongs to {owner}")
        for path in sorted(set(files) - set(expected[name])):
            check.failures.append(f"{name} holds /{path}, which belongs to no list here")
    for path, names in sorted(held.items()):
        check.expect(path.startswith("usr/"), f"outside /usr: /{path}")
        check.expect(len(names) == 1, f"/{path} is in both packages")

    depends = {}
    for name, package in packages.items():
        fields = run(["dpkg-deb", "-f", str(package), "Package", "Version", "Depends"]).stdout
        check.expect(f"Package: {name}\n" in fields, f"{package.name} is not named {name}:\n" + fields)
        check.expect(f"Version: {version}\n" in fields, f"{name} is not version {version}:\n" + fields)
        depends[name] = depends_of(fields)
    kel_names = {d.split()[0] for d in depends["kel"]}
    check.expect("libc6" in kel_names, f"kel's Depends lack libc6: {depends['kel']}")
    check.expect(not any(is_qt(n) for n in kel_names) and "fonts-noto-color-emoji" not in kel_names,
                 f"kel depends on what only the window needs: {depends['kel']}")
    # As apt would install it: nothing below kel's dependencies is Qt either.
    closure = installed_closure(kel_names)
    qt = sorted(n for n in closure if is_qt(n))
    check.expect(not qt, f"kel's dependencies pull in Qt: {qt}")
    print(f"kel depends on {len(closure)} packages, however deep (as installed here)")

    devtool_names = {d.split()[0] for d in depends["kel-devtool"]}
    check.expect(f"kel (= {version})" in depends["kel-devtool"],
                 f"kel-devtool does not depend on kel (= {version}): {depends['kel-devtool']}")
    # Those that dpkg-shlibdeps finds and those that it cannot see.
    for name in ("libc6", "libqt6widgets6", "libqt6svg6", "qt6-qpa-plugins", "fonts-noto-color-emoji"):
        check.expect(name in devtool_names, f"kel-devtool's Depends lack {name}: {sorted(devtool_names)}")
    check.expect("libssl3" in kel_names, f"kel's Depends lack libssl3: {depends['kel']}")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_installed_tree(check, root, version, work):
    """ROOT holds both packages unpacked, as if both were installed."""
    share = root / "usr/share"
    for size in ICON_SIZES:
        png = share / f"icons/hicolor/{size}x{size}/apps/{APP_ID}.png"
        if png.exists():
            check.expect(png_size(png) == (size, size),
                         f"the {size}x{size} icon is {png_size(png)}")

    desktop = share / f"applications/{APP_ID}.desktop"
    if desktop.exists():
        result = run(["desktop-file-validate", str(desktop)])
        check.expect(result.returncode == 0 and not result.stdout.strip(),
                     "desktop-file-validate:\n" + result.stdout + result.stderr)
        check.expect(f"\nIcon={APP_ID}\n" in desktop.read_text(), "the desktop entry has no Icon=")
    for metainfo in sorted((share / "metainfo").glob("*.metainfo.xml")):
        result = run(["appstreamcli", "validate", "--no-net", str(metainfo)])
        check.expect(result.returncode == 0,
                     f"appstreamcli validate {metainfo.name}:\n" + result.stdout + result.stderr)
        # The newest release in the metainfo is the package's version.
        newest = re.search(r'<release version="([^"]+)"', metainfo.read_text())
        check.expect(newest and newest.group(1) == version,
                     f"the newest release in {metainfo.name} is not {version}")

    for package in PACKAGES:
        changelog = share / f"doc/{package}/changelog.gz"
        if changelog.exists():
            first = gzip.decompress(changelog.read_bytes()).decode().splitlines()[0]
            check.expect(first.startswith(f"kel ({version}) "),
                         f"the changelog's newest entry is not {version}: {first}")

    # The installed programs, run where they were unpacked: no display.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = str(work / "cache")
    for program in PACKAGES:
        result = run([str(root / "usr/bin" / program), "--version"], env=env)
        check.expect(result.returncode == 0 and result.stdout == f"{program} {version}\n",
                     f"{program} --version gave {result.returncode}: {result.stdout!r}")
    # The documentation's link leads to the starter pack.
    check.expect((share / "doc/kel/examples/starter-pack").resolve() == (root / STARTER_PACK).resolve(),
                 "/usr/share/doc/kel/examples/starter-pack does not lead to the starter pack")
    result = run([str(root / "usr/bin/kel"), "build", str(root / STARTER_PACK), str(work / "out")], env=env)
    check.expect(result.returncode == 0 and (work / "out/systems.json").exists(),
                 "kel build of the shipped starter pack failed:\n" + result.stdout + result.stderr)


def check_metainfo_split(check, packages, root):
    """Each package's metainfo names as binaries exactly the programs that
    package holds."""
    for name, package in packages.items():
        files = package_files(package)
        programs = {Path(p).name for p in files if p.startswith("usr/bin/")}
        metainfos = [p for p in files if p.startswith("usr/share/metainfo/")]
        check.expect(metainfos, f"{name} has no metainfo")
        for path in metainfos:
            tree = ElementTree.parse(root / path)
            binaries = {b.text for b in tree.getroot().iterfind("provides/binary")}
            check.expect(binaries == programs, f"/{path} provides the binaries {sorted(binaries)}, "
                         f"but {name} holds {sorted(programs)}")


def documented_commands_and_options(kel):
    """The commands that `kel --help` lists, and for each the options that
    its help names, the top-level options under the name ""."""
    usage = run([kel, "--help"]).stdout
    commands = re.findall(r"^  ([a-z]+)\b", usage.split("Commands:")[1].split("Options:")[0], re.M)
    option = re.compile(r"(?<![\w-])(--?[a-zA-Z][\w-]*)")
    options = {"": set(option.findall(usage.split("Options:")[1]))}
    for command in commands:
        options[command] = set(option.findall(run([kel, "help", command]).stdout))
    return commands, options


def check_coverage(check, root):
    commands, options = documented_commands_and_options(str(root / "usr/bin/kel"))
    check.expect(len(commands) >= 5, f"kel --help lists too few commands: {commands}")
    share = root / "usr/share"
    man = gzip.decompress((share / "man/man1/kel.1.gz").read_bytes()).decode().replace("\\-", "-")
    texts = {
        "kel(1)": man,
        "bash completion": (share / "bash-completion/completions/kel").read_text(),
        "zsh completion": (share / "zsh/vendor-completions/_kel").read_text(),
        "fish completion": (share / "fish/vendor_completions.d/kel.fish").read_text(),
    }
    for command in commands:
        check.expect(re.search(rf"^\.B {command}$", man, re.M),
                     f"kel(1) has no synopsis of {command}")
        for name, text in texts.items():
            check.expect(re.search(rf"\b{command}\b", text), f"the {name} lacks {command}")
    for command, names in options.items():
        for opt in sorted(names):
            for name, text in texts.items():
                # fish spells them "-l full" and "-s j".
                if name == "fish completion":
                    spelled = ("-l " if opt.startswith("--") else "-s ") + opt.lstrip("-")
                else:
                    spelled = opt
                check.expect(re.search(rf"(?<![\w-]){re.escape(spelled)}(?![\w-])", text),
                             f"the {name} lacks {opt} ({command or 'kel'})")


def hardening_problems(program):
    """What a program built with Debian's hardening flags shows and PROGRAM
    lacks, from its ELF headers and dynamic symbols."""
    headers = run(["readelf", "--wide", "--file-header", "--program-headers", "--dynamic",
                   str(program)]).stdout
    symbols = run(["readelf", "--wide", "--dyn-syms", str(program)]).stdout
    imported = set(re.findall(r"\sUND\s+([^\s@]+)", symbols))
    problems = []
    if not re.search(r"^\s*Type:\s+DYN\b", headers, re.M):
        problems.append("not position independent (PIE)")
    if "GNU_RELRO" not in headers:
        problems.append("no relro segment")
    if not re.search(r"\((?:FLAGS|FLAGS_1)\)\s+Flags:.*\b(?:BIND_NOW|NOW)\b", headers):
        problems.append("no bind-now")
    if "__stack_chk_fail" not in imported:
        problems.append("no stack protector (__stack_chk_fail)")
    if not any(name.startswith("__") and name.endswith("_chk") and name != "__stack_chk_fail"
               for name in imported):
        problems.append("no fortified function (__*_chk)")
    return problems


def check_hardening(check, root, lintian_output):
    for program in PACKAGES:
        for problem in hardening_problems(root / "usr/bin" / program):
            check.failures.append(f"/usr/bin/{program}: {problem}")
    tags = sorted(set(re.findall(r"\bhardening-[\w-]+.*$", lintian_output, re.M)))
    check.expect(not tags, "lintian's hardening tags:\n" + "\n".join(tags))


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--source", "--work", "--cpack", "--version"):
        parser.add_argument(name, required=True)
    parser.add_argument("--hardened", action="store_true",
                        help="the build has Debian's hardening flags: check them")
    args = parser.parse_args()
    build, source, work = Path(args.build), Path(args.source), Path(args.work)

    missing = [t for t in ("dpkg-deb", "dpkg-shlibdeps", "dpkg-query", "lintian", "readelf",
                           "desktop-file-validate", "appstreamcli") if shutil.which(t) is None]
    if missing:
        print("skipped: not installed: " + " ".join(missing) + " (scripts/setup installs them)")
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    packages = build_packages(args.cpack, build, work)
    root = work / "root"
    for package in packages.values():
        subprocess.run(["dpkg-deb", "-x", str(package), str(root)], check=True)

    check = Check()
    check_contents(check, packages, source, args.version)
    check_installed_tree(check, root, args.version, work)
    check_metainfo_split(check, packages, root)
    check_coverage(check, root)
    # Last, as it takes longest; once, on both packages, with the tags of
    # severity "info" shown too, as lintian reports bind-now and fortify
    # there.
    result = run(["lintian", "--fail-on", "error,warning", "--display-info",
                  *map(str, packages.values())])
    print("lintian:\n" + (result.stdout + result.stderr or "(nothing to report)\n"))
    check.expect(result.returncode == 0, "lintian reports errors or warnings")
    if args.hardened:
        check_hardening(check, root, result.stdout)
    else:
        print("hardening: not checked, as this build was configured without Debian's build flags "
              "(scripts/build and scripts/package take them from scripts/buildflags)")

    for failure in check.failures:
        print("FAILED: " + failure)
    return 1 if check.failures else 0


if __name__ == "__main__":
    sys.exit(main())
