"""Options of every command line either act or are refused: a row per
option that once was taken and then did nothing, and rows for options of
each personality that must stay accepted and show what they do."""
import os
import shutil
from trovtest import TROV, run, expect, check, finish, tempdir

tmp = tempdir()
links = os.path.join(tmp, "bin")
os.mkdir(links)
for name in ("gtar", "suntar", "tcpio", "tpax"):
    os.symlink(TROV, os.path.join(links, name))
ENV = {"TROV_DEFAULTS_FILE": os.path.join(tmp, "no-defaults")}

work = os.path.join(tmp, "work")
os.makedirs(os.path.join(work, "d", "sub"))
for name, data in [("d/a.c", b"int a;\n"), ("d/b.o", b"\x7fELF" + b"o" * 600), ("d/sub/c.c", b"c" * 1500)]:
    with open(os.path.join(work, name), "wb") as f:
        f.write(data)


def trov(args, name="trov", stdin=b"", cwd=work):
    argv0 = name if name == "trov" else os.path.join(links, name)
    return run(args, argv0=argv0, binary=TROV, env=ENV, stdin=stdin, cwd=cwd)


def archive(name):
    path = os.path.join(work, name)
    if os.path.exists(path):
        os.unlink(path)
    return path


def members(path):
    r = trov(["-t", "f=" + path])
    return r.out.splitlines()


# Refused: (label, personality, arguments, message). A label no header of
# the format can carry would be lost without a word.
for label, name, args, message in [
        ("VOLHDR= in ustar", "trov", ["-c", "H=ustar", "VOLHDR=mylabel", "f=" + archive("v.tar"), "d"],
         "Archive format 'ustar' does not support volume labels.\n"),
        ("VOLHDR= in odc", "trov", ["-c", "H=odc", "VOLHDR=mylabel", "f=" + archive("v.tar"), "d"],
         "Archive format 'odc' does not support volume labels.\n"),
        ("gtar --label", "gtar", ["-c", "--label=mylabel", "-f", archive("v.tar"), "d"],
         "Archive format 'ustar' does not support volume labels.\n"),
        ("gtar -V", "gtar", ["-c", "-V", "mylabel", "-f", archive("v.tar"), "d"],
         "Archive format 'ustar' does not support volume labels.\n"),
]:
    r = trov(args, name)
    expect(f"{label}: refused", r, rc=255, err_has=message)
    check(f"{label}: no archive", not os.path.exists(os.path.join(work, "v.tar")), r)

# Accepted: the label shows up where the format keeps it, in the volume
# header member or in the global extended header.
for label, name, args in [
        ("VOLHDR= in xtrov", "trov", ["-c", "VOLHDR=mylabel", "f=" + archive("l.tar"), "d"]),
        ("VOLHDR= in gnutar", "trov", ["-c", "H=gnutar", "VOLHDR=mylabel", "f=" + archive("l.tar"), "d"]),
        ("VOLHDR= in exustar", "trov", ["-c", "H=exustar", "VOLHDR=mylabel", "f=" + archive("l.tar"), "d"]),
        ("gtar --label with -H gnutar", "gtar", ["-c", "-H", "gnutar", "--label=mylabel", "-f", archive("l.tar"), "d"]),
]:
    r = trov(args, name)
    expect(f"{label}: created", r, rc=0)
    with open(os.path.join(work, "l.tar"), "rb") as f:
        check(f"{label}: label stored", b"mylabel" in f.read(), r)
    r = trov(["-x", "VOLHDR=otherlabel", "f=" + os.path.join(work, "l.tar")], cwd=tmp)
    check(f"{label}: checked on extraction", r.rc != 0 or "label" in r.err.lower(), r)

# Accepted options of each personality, with what they must visibly do:
# (label, personality, arguments, standard input, test of the run).
def stored(path):
    return [m.rstrip("/") for m in members(path)]


def size_of(path):
    return os.path.getsize(path)


A = os.path.join(work, "p.tar")
for label, name, args, stdin, test in [
        ("trov -P leaves the last record short", "trov", ["-c", "-P", "f=" + A, "d"], b"",
         lambda: size_of(A) % 512 == 0 and size_of(A) % 10240 != 0),
        ("trov maxsize= leaves out large files", "trov", ["-c", "maxsize=1", "f=" + A, "d"], b"",
         lambda: "d/sub/c.c" not in stored(A) and "d/a.c" in stored(A)),
        ("gtar --exclude leaves out matching names", "gtar", ["-c", "--exclude=*.o", "-f", A, "d"], b"",
         lambda: "d/b.o" not in stored(A) and "d/a.c" in stored(A)),
        ("gtar --no-recursion stores only the argument", "gtar", ["-c", "--no-recursion", "-f", A, "d"], b"",
         lambda: stored(A) == ["d"]),
        ("suntar -b 10k sets the record size", "suntar", ["-c", "-b", "10k", "-f", A, "d/a.c"], b"",
         lambda: size_of(A) == 10240),
        ("tcpio -B writes 5120-byte records", "tcpio", ["-o", "-B", "-O", A], b"d/a.c\n",
         lambda: size_of(A) == 5120),
        ("tcpio -c writes character headers", "tcpio", ["-o", "-c", "-O", A], b"d/a.c\n",
         lambda: open(A, "rb").read(6) == b"070701"),
        ("tpax -d does not descend", "tpax", ["-w", "-d", "-f", A, "d"], b"",
         lambda: stored(A) == ["d"]),
        ("tpax -s rewrites names", "tpax", ["-w", "-s", ",a\\.c,z.c,", "-f", A, "d/a.c"], b"",
         lambda: stored(A) == ["d/z.c"]),
]:
    if os.path.exists(A):
        os.unlink(A)
    r = trov(args, name, stdin=stdin)
    expect(f"{label}: accepted", r, rc=0)
    check(label, os.path.exists(A) and test(), (r, os.path.exists(A) and members(A)))

finish()
