"""The GNU tar command line, run through links named gtar and gnutar: long
options, their letters and abbreviations, letter clusters anywhere on the
line, what each everyday line archives, lists or extracts, and the exact
refusals (in their order), usage and help texts."""
import os
import pwd
import subprocess
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "gnutar"):
    os.symlink(TROV, os.path.join(links, name))
G = os.path.join(links, "gtar")

work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "src", "sub"))
for name, data in [("src/a.c", b"int a;\n"), ("src/a.o", b"\x7fELF"), ("src/sub/b.o", b"o"),
                   ("src/sub/b.txt", b"b" * 1500), ("list", b"src/a.c\nsrc/sub/b.txt\n")]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)
ENV = {"TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}


def gtar(args, name=G, **kw):
    kw.setdefault("cwd", work)
    return run(args, argv0=name, binary=TROV, env=dict(ENV, **kw.pop("env", {})), **kw)


def fresh(name):
    path = os.path.join(tmp, name)
    if os.path.exists(path):
        os.remove(path)
    return path


def head(path, n):
    if not os.path.exists(path):
        return b""
    with open(path, "rb") as f:
        return f.read(n)


def members(archive):
    r = run(["-t", f"f={archive}"], argv0="trov")
    return [line.split(" -> ")[0] for line in r.out.splitlines()]


ALL = ["src/", "src/sub/", "src/sub/b.o", "src/sub/b.txt", "src/a.c", "src/a.o"]
ALL_SET = sorted(ALL)

# Lines that create: (arguments with @ for the archive, members).
for args, want in [
        (["-cf", "@", "src"], ALL),
        (["cf", "@", "src"], ALL),
        (["--create", "--file=@", "src"], ALL),
        (["--create", "--file", "@", "src"], ALL),
        (["--cre", "--fil=@", "src"], None),          # --fil is ambiguous (file, files-from)
        (["--cre", "-f", "@", "src"], ALL),
        (["-c", "--file=@", "--directory=src", "."], ["./", "sub/", "sub/b.o", "sub/b.txt", "a.c", "a.o"]),
        # -C stays in force for the names after it, as in GNU tar.
        (["-c", "-f@", "-C", "src", "a.c", "sub"], ["a.c", "sub/", "sub/b.o", "sub/b.txt"]),
        (["-c", "--dir=src", "--file=@", "a.c"], ["a.c"]),
        (["--exclude=*.o", "-cf", "@", "src"], ["src/", "src/sub/", "src/sub/b.txt", "src/a.c"]),
        (["-cf", "@", "--exclude", "*.o", "--exclude=*/b.txt", "src"], ["src/", "src/sub/", "src/a.c"]),
        # An excluded directory takes what is below it along.
        (["-cf", "@", "--exclude=src/sub", "src"], ["src/", "src/a.c", "src/a.o"]),
        (["-cf", "@", "--exclude=*/sub", "src", "list"], ["src/", "src/a.c", "src/a.o", "list"]),
        (["-c", "-f@", "--exclude=sub", "-C", "src", "sub", "a.c"], ["a.c"]),
        (["-cf", "@", "--files-from=list"], ["src/a.c", "src/sub/b.txt"]),
        (["-cf", "@", "-T", "list"], ["src/a.c", "src/sub/b.txt"]),
        (["-cf", "@", "--no-recursion", "src", "src/a.c"], ["src/", "src/a.c"]),
        (["-cvzf", "@", "src/a.c"], ["src/a.c"]),
        (["-c", "--posix", "-f", "@", "src/a.c"], ["src/a.c"])]:
    arc = fresh("c.tar")
    args = [a.replace("@", arc) for a in args]
    r = gtar(args)
    if want is None:
        expect(f"create {args}", r, rc=255, err_has=f"Bad Option: {args[1]}.\n")
        continue
    expect(f"create {args}", r, rc=0)
    check(f"create {args} members", sorted(members(arc)) == sorted(want), f"{members(arc)} {r}")

# A directory that cannot be entered leaves files out: the run fails, though
# the archive is finished with what came before it.
for name, args, want in [
        (G, ["-c", "--file=@", "-C", "/nonexistent", "."], []),
        (G, ["-c", "--file=@", "src/a.c", "-C", "/nonexistent", "x", "src/a.o"], ["src/a.c"]),
        ("trov", ["-c", "f=@", "C=/nonexistent", "."], []),
        ("trov", ["-c", "f=@", "src/a.c", "C=/nonexistent", "x"], ["src/a.c"])]:
    arc = fresh("cd.tar")
    args = [a.replace("@", arc) for a in args]
    r = gtar(args, name=name)
    expect(f"{name} {args} fails", r, rc=254,
           err_has="No such file or directory. Cannot change directory to '/nonexistent'.\n")
    check(f"{name} {args} summary", "Cannot: stat 0, open 1," in r.err, repr(r))
    check(f"{name} {args} members", members(arc) == want, f"{members(arc)} {r}")

# An archive named through key letters (here the first argument "-cf") is
# never overwritten when it holds data; --file overwrites.
arc = fresh("kept.tar")
with open(arc, "wb") as f:
    f.write(b"data")
expect("-cf will not overwrite", gtar(["-cf", arc, "src/a.c"]), rc=255,
       err=f"{G}: Will not overwrite non empty plain files in compat mode.\n")
check("-cf left the file", head(arc, 10) == b"data")
expect("--file overwrites", gtar(["--create", "--file", arc, "src/a.c"]), rc=0)
check("--file overwrote", members(arc) == ["src/a.c"])

# -v lists path names only, -vv the long lines; the header type is ustar.
arc = fresh("v.tar")
expect("-cvf", gtar(["-cvf", arc, "src/a.c", "src/sub"]), rc=0, out="src/a.c\nsrc/sub/\nsrc/sub/b.o\nsrc/sub/b.txt\n")
check("ustar by default", head(arc, 512)[257:265] == b"ustar\x0000")
r = gtar(["-cvvf", fresh("vv.tar"), "src/a.c"])
check("-cvvf long line", r.rc == 0 and r.out.startswith("a ") and r.out.rstrip().endswith("src/a.c"), repr(r))
r = gtar(["-tvf", arc])
check("-tvf long listing", r.rc == 0 and len(r.out.splitlines()) == 4 and r.out.split()[1].startswith("-rw"), repr(r))
expect("-tf", gtar(["-tf", arc]), rc=0, out="src/a.c\nsrc/sub/\nsrc/sub/b.o\nsrc/sub/b.txt\n")
expect("--list is whole", gtar(["--list", "--fi", arc, "src/a.c"]), rc=255, err_has="Bad Option: --fi.\n")
expect("--list abbreviated", gtar(["--li", "--file", arc]), rc=255, err_has="Bad Option: --li.\n")
expect("--list", gtar(["--list", "--file", arc, "src/a.c"]), rc=0, out="src/a.c\n")
expect("abbreviations", gtar(["--ext", "--to-s", "--file", arc, "src/a.c"], cwd=tmp), rc=0, out="int a;\n")
expect("--block-number", gtar(["--block-number", "-tf", arc, "src/a.c"]), rc=0, out="block         0: src/a.c\n")
# The old archive format has no ustar magic.
arc = fresh("o.tar")
expect("-o", gtar(["-cof", arc, "src/a.c"]), rc=0)
check("-o writes the old format", len(head(arc, 512)) == 512 and head(arc, 512)[257:262] != b"ustar")

# Extraction: everyday lines, each into an empty directory.
arc = fresh("x.tar")
gtar(["-cf", arc, "src"])
for n, args in enumerate([["-xf", arc], ["--extract", f"--file={arc}"], ["--ext", "--file", arc],
                          ["--get", "-f", arc], ["xf", arc], ["-x", "-f", arc, "-v"]]):
    dest = os.path.join(tmp, f"x{n}")
    os.mkdir(dest)
    r = gtar(args, cwd=dest)
    # A single -v lists path names only.
    expect(f"extract {args}", r, rc=0)
    check(f"extract {args} output", sorted(r.out.splitlines()) == (ALL_SET if "-v" in args else []), r.out)
    check(f"extract {args} data", head(os.path.join(dest, "src/sub/b.txt"), 2000) == b"b" * 1500)
# An excluded directory takes its members along when listing and extracting.
for n, (args, want) in enumerate([
        (["--exclude=src/sub"], ["src/", "src/a.c", "src/a.o"]),
        (["--exclude=*/sub", "--exclude=*.c"], ["src/", "src/a.o"]),
        (["--exclude=src/su"], ALL_SET),
        (["--exclude=*.o"], ["src/", "src/sub/", "src/sub/b.txt", "src/a.c"])]):
    r = gtar(["-tf", arc] + args, cwd=tmp)
    expect(f"-tf {args}", r, rc=0)
    check(f"-tf {args} members", sorted(r.out.splitlines()) == sorted(want), r.out)
    dest = os.path.join(tmp, f"xe{n}")
    os.mkdir(dest)
    expect(f"-xf {args}", gtar(["-xf", arc] + args, cwd=dest), rc=0)
    got = sorted(os.path.relpath(os.path.join(d, e), dest) + ("/" if e in ds else "")
                 for d, ds, fs in os.walk(dest) for e in ds + fs)
    check(f"-xf {args} tree", got == sorted(want), str(got))
dest = os.path.join(tmp, "xc")
os.mkdir(dest)
expect("-C dir -xf a.tar", gtar(["-C", dest, "-xf", arc, "src/a.c"]), rc=0)
check("-C dir -xf a.tar extracted", head(os.path.join(dest, "src", "a.c"), 100) == b"int a;\n")
expect("-xf --to-stdout", gtar(["-xf", arc, "--to-stdout", "src/a.c"], cwd=tmp), rc=0, out="int a;\n")
# With the data on standard output, the names listed go to standard error.
for args, names in [(["-xOf", arc, "src/a.c"], ""), (["-xvOf", arc, "src/a.c"], "src/a.c\n"),
                    (["-xvvOf", arc, "src/a.c"], "src/a.c"), (["-x", "-vv", "--to-stdout", "-f", arc, "src/a.c"], "src/a.c")]:
    r = gtar(args, cwd=tmp)
    expect(f"{args} data alone", r, rc=0, out="int a;\n")
    check(f"{args} names on stderr", names in r.err and (names == "") == ("src/a.c" not in r.err), repr(r))
r = run(["-x", "-v", "-to-stdout", f"f={arc}", "src/sub/b.txt"], argv0="trov", cwd=tmp)
expect("trov -x -v -to-stdout data alone", r, rc=0, out="b" * 1500)
check("trov -x -v -to-stdout names on stderr", "src/sub/b.txt" in r.err, repr(r))
os.mkdir(os.path.join(tmp, "xp"))
p = subprocess.run(f"{G} -cf - src | {G} -xf - -C {tmp}/xp && cat {tmp}/xp/src/a.c", shell=True,
                   cwd=work, capture_output=True, env=dict(os.environ, **ENV))
check("-cf - | -xf - -C", p.returncode == 0 and p.stdout == b"int a;\n", repr(p))
expect("--compare", gtar(["--compare", "-f", arc], env={}), rc=0, out="")
# "Some files differ" is status 1, as scripts written for GNU tar test it;
# a file gone is a problem (254). GNU tar on the same archive agrees on 0/1.
changed = os.path.join(tmp, "changed")
os.makedirs(os.path.join(changed, "src/sub"))
for name in ("src/a.c", "src/sub/b.txt"):
    with open(os.path.join(work, name), "rb") as f, open(os.path.join(changed, name), "wb") as g:
        g.write(f.read())
    os.utime(os.path.join(changed, name), ns=(os.stat(os.path.join(work, name)).st_mtime_ns,) * 2)
for d in ("src/sub", "src"):
    os.utime(os.path.join(changed, d), ns=(os.stat(os.path.join(work, d)).st_mtime_ns,) * 2)
with open(os.path.join(changed, "src/a.c"), "r+b") as f:
    f.write(b"INT")
os.utime(os.path.join(changed, "src/a.c"), ns=(os.stat(os.path.join(work, "src/a.c")).st_mtime_ns,) * 2)
for label, args in [("-df", ["-df", arc, "src/a.c"]), ("--diff", ["--diff", "-f", arc, "src/a.c"])]:
    r = gtar(args, cwd=changed)
    peer = subprocess.run(["tar", *args], cwd=changed, capture_output=True)
    check(f"{label}: a file differs, status 1 as GNU tar's", r.rc == 1 == peer.returncode and "src/a.c" in r.out,
          f"{r!r} peer {peer.returncode}")
    r = gtar(args[:-1] + ["src/sub/b.txt"], cwd=changed)
    check(f"{label}: nothing differs, status 0", r.rc == 0 and r.out == "", repr(r))
os.remove(os.path.join(changed, "src/sub/b.txt"))
check("-df: a file gone is a problem", gtar(["-df", arc, "src/sub/b.txt"], cwd=changed).rc == 254)
check("trov -diff: a difference is no error", run(["-diff", f"f={arc}", "src/a.c"], argv0="trov",
                                                   cwd=changed).rc == 0)

# Options that decide how extraction treats an older file already there:
# (options, content of src/a.c afterwards).
for opts, after in [([], "int a;\n"), (["-U"], "int a;\n"), (["--unlink-first"], "int a;\n"),
                    (["-k"], "mine\n"), (["--keep-old-files"], "mine\n")]:
    dest = os.path.join(tmp, "keep" + "".join(opts))
    os.makedirs(os.path.join(dest, "src"))
    with open(os.path.join(dest, "src/a.c"), "w") as f:
        f.write("mine\n")
    os.utime(os.path.join(dest, "src/a.c"), (1, 1))
    r = gtar(["-xf", arc, "src/a.c"] + opts, cwd=dest)
    check(f"extract over a newer file {opts}", head(os.path.join(dest, "src/a.c"), 100) == after.encode(), repr(r))
os.utime(os.path.join(work, "src/a.c"), (1000000000, 1000000000))
arc_m = fresh("m.tar")
gtar(["-cf", arc_m, "src/a.c"])
for opts, kept in [([], True), (["-m"], False), (["--modification-time"], False)]:
    dest = os.path.join(tmp, "mtime" + "".join(opts))
    os.mkdir(dest)
    expect(f"extract {opts}", gtar(["-xf", arc_m] + opts, cwd=dest), rc=0)
    check(f"modification time {opts}", (os.stat(os.path.join(dest, "src/a.c")).st_mtime == 1000000000) == kept)
# Archived names: symbolic links followed or not.
os.symlink("a.c", os.path.join(work, "src", "ln"))
for opts, kind in [([], "l"), (["-h"], "-"), (["--dereference"], "-")]:
    arc_h = fresh("h.tar")
    gtar(["-cf", arc_h] + opts + ["src/ln"])
    r = run(["-tv", f"f={arc_h}"], argv0="trov")
    check(f"symbolic link {opts}", r.out.split()[1].startswith(kind), r.out)
os.remove(os.path.join(work, "src", "ln"))
# Refused through the feature table rather than ignored.
# --label names the volume (in a format with label members).
arc = fresh("l.tar")
r = gtar(["-c", "-H", "gnutar", "--label=weekly", "-f", arc, "src/a.c"])
check("label written", r.rc == 0 and "weekly --Volume Header--" in run(["-tv", f"f={arc}"], argv0="trov").out, repr(r))
# Appending, updating, cpio headers and sparse members reach their features.
r = gtar(["-c", "-H", "odc", "-f", fresh("o.cpio"), "src/a.c"])
check("-H odc writes cpio", r.rc == 0 and head(os.path.join(tmp, "o.cpio"), 6) == b"070707", repr(r))
arc = fresh("a.tar")
gtar(["-cf", arc, "src/a.c"])
r = gtar(["--append", "-f", arc, "src/a.o"])
check("--append adds after the old members", r.rc == 0 and members(arc) == ["src/a.c", "src/a.o"], repr(r))
r = gtar(["-u", "-f", arc, "src/a.c", "src/sub/b.o"])
check("-u adds only what is newer", r.rc == 0 and members(arc) == ["src/a.c", "src/a.o", "src/sub/b.o"], repr(r))
os.makedirs(os.path.join(work, "holes"))
with open(os.path.join(work, "holes", "big"), "wb") as f:
    f.truncate(4 << 20)
    f.seek((4 << 20) - 1)
    f.write(b"x")
r = gtar(["-c", "-S", "-H", "gnutar", "-f", fresh("s.tar"), "holes/big"])
check("-S stores the holes as a map", r.rc == 0 and os.path.getsize(os.path.join(tmp, "s.tar")) < 65536, repr(r))

# Compression by letter and long option.
for opts, magic in [(["-z"], b"\x1f\x8b"), (["--gzip"], b"\x1f\x8b"), (["-j"], b"BZh"), (["--bzip2"], b"BZh")]:
    arc = fresh("z.tar")
    expect(f"compress {opts}", gtar(["-c"] + opts + ["-f", arc, "src/a.c"]), rc=0)
    check(f"compress {opts} magic", head(arc, 3).startswith(magic))
    expect(f"read back {opts}", gtar(["-t"] + opts + ["-f", arc]), rc=0, out="src/a.c\n")

# Records: -b counts blocks, --record-size bytes.
# Header, data and the end blocks: 4 blocks.
for args, size in [(["-b", "4"], 2048), (["--blocking-factor=8"], 4096), (["-b", "3"], 3072),
                   (["-b", "1k"], 2048), (["--record-size=1536"], 3072)]:
    arc = fresh("b.tar")
    expect(f"record {args}", gtar(["-c"] + args + ["-f", arc, "src/a.c"]), rc=0)
    check(f"record {args} size", os.path.exists(arc) and os.path.getsize(arc) == size, repr(args))
# To the null device the archive is computed, not written.
expect("-cf /dev/null", gtar(["-cf", "/dev/null", "src"]), rc=0, err_has="(total of 10240 bytes = 10.00k)")

# --rsh-command is the remote shell: the environment of programs started
# from here carries it.
script = os.path.join(tmp, "filter")
with open(script, "w") as f:
    f.write(f"#!/bin/sh\necho \"$RSH\" > {tmp}/rsh\nexec gzip \"$@\"\n")
os.chmod(script, 0o755)
expect("--rsh-command", gtar(["--rsh-command=/usr/bin/ssh", f"--use-compress-program={script}", "-cf",
                              fresh("r.tar"), "src/a.c"]), rc=0)
check("RSH set", head(os.path.join(tmp, "rsh"), 100) == b"/usr/bin/ssh\n")
# ... and it is the shell a remote archive is opened through.
shell = os.path.join(tmp, "shell")
with open(shell, "w") as f:
    f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" > {tmp}/shell-args\n")
os.chmod(shell, 0o755)
r = gtar([f"--rsh-command={shell}", "-xf", "host:/dev/tape"])
check("remote archive through --rsh-command", r.rc != 0 and head(os.path.join(tmp, "shell-args"), 200)
      == b"host\n-l\n" + pwd.getpwuid(os.getuid()).pw_name.encode() + b"\n/etc/rmt\n"
      if os.path.exists(os.path.join(tmp, "shell-args")) else False, repr(r))

USAGE = (f"Usage:\t{G} cmd [options] file1 ... filen\n\nUse\t{G} --help\nand\t{G} --xhelp\n"
         "to get a list of valid cmds and options.\n"
         f"\nUse\t{G} -H help\nto get a list of valid archive header formats.\n"
         "\nFor a more complete user interface use the trov type command interface.\n"
         f"See 'man trov'. The {G} command is more or less limited to the\n"
         "GNU tar command line interface.\n")
NOT_YET = "The --%s option is not yet implemented.\n"
DUMP = "Use the true incremental dump feature from trov instead.\n"
# Refusals: (arguments, message lines); each ends with the usage, 255.
REFUSALS = [
    (["-A"], [NOT_YET % "concatenate"]), (["--catenate"], [NOT_YET % "concatenate"]),
    (["--delete"], [NOT_YET % "delete"]),
    (["-W"], ["The --verify option is not implemented.\n", "Use the rewind and -diff from trov instead.\n"]),
    (["--remove-files"], [NOT_YET % "remove-files"]),
    (["-G"], ["The --incremental option is not implemented.\n", DUMP]),
    (["-g", "snap"], ["The --listed-incremental option is not implemented.\n", DUMP]),
    (["--listed-incremental=snap"], ["The --listed-incremental option is not implemented.\n", DUMP]),
    (["--ignore-failed-read"], [NOT_YET % "ignore-failed-read"]),
    (["--owner=root"], [NOT_YET % "owner"]), (["--group", "root"], [NOT_YET % "group"]),
    (["--mode=go-w"], [NOT_YET % "mode"]),
    (["-s"], ["The --same-order option is completely useless.\n", "It is not needed as trov uses hash tables.\n"]),
    (["--preserve"], ["The --same-order option is completely useless.\n",
                      "It is not needed as trov uses hash tables.\n"]),
    (["--volno-file=v"], [NOT_YET % "volno-file"]),
    (["-X", "ex"], [NOT_YET % "exclude-from"]), (["--exclude-from=ex"], [NOT_YET % "exclude-from"])] + [
    ([f"--{name}"], [NOT_YET % name]) for name in (
        "anchored", "no-anchored", "ignore-case", "no-ignore-case", "wildcards", "no-wildcards",
        "wildcards-match-slash", "no-wildcards-match-slash", "checkpoint")] + [
    (["-K", "x"], [NOT_YET % "starting-file"]),
    (["--newer=2001-01-01"], ["The --newer option is not implemented.\n",
                              "Use the -newer option from trov with -ctime instead.\n"]),
    (["-N", "2001-01-01"], ["The --newer option is not implemented.\n",
                            "Use the -newer option from trov with -ctime instead.\n"]),
    (["--newer-mtime=2001-01-01"], ["The --newer-mtime option is not implemented.\n",
                                    "Use the -newer option from trov without -ctime instead.\n"]),
    (["--backup=t"], [NOT_YET % "backup"]), (["--suffix=~"], [NOT_YET % "suffix"]),
    # The order in which they are tested decides which one is reported.
    (["--delete", "-A"], [NOT_YET % "concatenate"]),
    (["--mode=x", "--owner=y", "--remove-files"], [NOT_YET % "remove-files"]),
    (["--same-order", "--mode=x"], [NOT_YET % "mode"]),
    (["--checkpoint", "--volno-file=v", "-s"], ["The --same-order option is completely useless.\n",
                                                "It is not needed as trov uses hash tables.\n"]),
    (["--checkpoint", "--volno-file=v"], [NOT_YET % "volno-file"]),
    (["--checkpoint", "--suffix=x", "--exclude-from=e"], [NOT_YET % "exclude-from"]),
    # Parse errors.
    (["--ver"], ["Bad Option: --ver.\n"]), (["--overwrite"], ["Bad Option: --overwrite.\n"]),
    (["-9"], ["Bad Option: -9.\n"]), (["-Q"], ["Bad Option: -Q.\n"]),
    (["-b", "x"], ["Bad Option: x.\n"]),
    (["--record-size=1000"], ["Invalid block size 1000.\n"]),
    (["-b", "2", "--record-size=1024"], ["Only one of blocks= b= bs=.\n"]),
]
for args, lines in REFUSALS:
    r = gtar(["-c", "-f", os.path.join(work, "refused.tar")] + args + ["src/a.c"])
    expect(f"refused {args}", r, rc=255, err="".join(f"{G}: {line}" for line in lines) + USAGE)
check("refusals created nothing", not os.path.exists(os.path.join(work, "refused.tar")))
# A list of names takes the place of file arguments: the line is refused
# before an archive already there is opened (and emptied).
for name, args in [(G, ["-c", "--file=@", "-T", "list", "src/a.o"]), (G, ["--create", "-T", "-", "-f", "@", "src"]),
                   ("trov", ["-c", "f=@", "list=list", "src/a.o"])]:
    arc = fresh("kept-list.tar")
    gtar(["-cf", arc, "src/a.c"])
    args = [a.replace("@", arc) for a in args]
    expect(f"{name} {args} refused", gtar(args, name=name, stdin=b"src/a.c\n"), rc=255,
           err_has="Too many args for list= option.\n")
    check(f"{name} {args} left the archive", members(arc) == ["src/a.c"], repr(members(arc)))
expect("--posix notes", gtar(["--posix", "-cf", fresh("p.tar"), "src/a.c"]), rc=0,
       err_has="".join(f"{G}: {l}" for l in ("The --posix option is outdated - ignored.\n", "Trov is posix by default.\n",
                                          "If you like to create other archive types, use -Htype from trov instead.\n")))
expect("no command", gtar(["-f", "x.tar"]), rc=255,
       err=f"{G}: Missing command, must specify -x -c -u -r -t -copy -n or -diff.\n" + USAGE)
expect("illegal key letter", gtar(["cHf", "x.tar", "src"]), rc=255, err=f"{G}: Illegal option 'H'.\n" + USAGE)

# Help, extended help and version.
r = gtar(["--help"], name=os.path.join(links, "gnutar"))
N = os.path.join(links, "gnutar")
HELP_HEAD = (f"Usage:\t{N} cmd [options] file1 ... filen\nCmd:\n"
             "\t-c/-u/-r\tcreate/update/replace archive with named files to tape\n"
             "\t-x/-t\t\textract/list named files from tape\n"
             "\t--copy\t\t(*) copy named files to destination directory\n"
             "\t--diff\t\tdiff archive against file system (see -xhelp)\n"
             "Options:\n\t--help\t\t(*) print this help\n\t--xhelp\t\tprint extended help\n"
             "\t--version\tprint version information and exit\n"
             "\tH=header\tgenerate 'header' type archive (see H=help)\n"
             "\t-z\t\tpipe input/output through gzip, does not work on tapes\n"
             "\t--bz\t\t(*) pipe input/output through bzip2, does not work on tapes\n"
             "\t--no-fifo\t(*) don't use a fifo to optimize data flow from/to tape\n"
             "\nAll options marked with (*) are not defined by GNU tar.\n\nGNU tar help:\nMain operation mode:\n")
HELP_TAIL = ("\nFor a more complete user interface use the trov type command interface.\n"
             f"See 'man trov'. The {N} command is more or less limited to the\nGNU tar command line interface.\n")
check("--help", r.rc == 0 and r.out == "" and r.err.startswith(HELP_HEAD) and r.err.endswith(HELP_TAIL), repr(r))
sections = ["Main operation mode:", "Operation modifiers:", "Handling of file attributes:",
            "Device selection and switching:", "Device blocking:", "Archive format selection:",
            "Local file selection:", "Informative output:"]
check("--help sections in order", [l for l in r.err.splitlines() if l in sections] == sections, r.err)
check("--help lists --overwrite", "--overwrite\t" in r.err)
r = gtar(["--xhelp"], name=N)
check("--xhelp", r.rc == 0 and r.err.startswith(f"Usage:\t{N} cmd [options] file1 ... filen\nExtended options:\n"
                                                "\t--debug\t\tprint additional debug messages\n")
      and r.err.endswith("\t--numeric\tdon't use user/group name from tape\n"
                         "\nAll options above are not defined by GNU tar.\n"), repr(r))
r = gtar(["--vers"])
check("--version names gnutar", r.rc == 0 and r.out.startswith("gnutar: trov "), repr(r))
r = gtar(["-t", "-H", "help"])
check("-H help", r.rc == 0 and "ustar" in r.err, repr(r))
finish()
