"""Hostile and damaged input to an incremental restore. Dumps are built
byte by byte (name lists and inode numbers as a dump writes them) or made
by trov and altered; databases are left in the restore root as an earlier
run might have left them. Each case restores a level 0 dump into a fresh
directory of a sandbox beside a directory of files outside, then the
hostile dump or database. Nothing outside may change, the sandbox gets
nothing new beside the restore root, a refused run says so in its status,
and no run dies of a signal."""
import os
import shutil
import time
from trovtest import run, check, finish, tempdir
from treesnap import snapshot
import tarbytes as tb

tmp = tempdir()
OUT = os.path.join(tmp, "outside")
os.makedirs(os.path.join(OUT, "sub"))
for rel, data in (("secret", b"outside secret\n"), ("sub/deep", b"deep\n"), ("x", b"outside x\n")):
    with open(os.path.join(OUT, rel), "wb") as f:
        f.write(data)
os.symlink("secret", os.path.join(OUT, "link"))
DB_FILES = ("trov-symtable", "trov-tmpdir", "trov-lock", "trov-symdump")
D0, D1, D2 = 1700000000, 1700000100, 1700000200


# ---- dump archives, byte by byte ------------------------------------------

def pax(records, kind=b"x"):
    x = b"".join(tb.pax_record(k, v) for k, v in records)
    return tb.header(b"././@PaxHeader", typeflag=kind, size=len(x)) + tb.data(x)


def volume(level, date, ref=None, refdate=0, dumptype=b"full"):
    recs = [(b"VELKOR.volhdr.hostname", b"host"), (b"VELKOR.volhdr.filesys", b"/fs"),
            (b"VELKOR.volhdr.dumptype", dumptype), (b"VELKOR.volhdr.dumplevel", str(level).encode())]
    if ref is not None:
        recs.append((b"VELKOR.volhdr.reflevel", str(ref).encode()))
    recs.append((b"VELKOR.volhdr.dumpdate", b"%d.000000000" % date))
    if ref is not None:
        recs.append((b"VELKOR.volhdr.refdate", b"%d.000000000" % refdate))
    return pax(recs, kind=b"g")


def meta(ino, kind, extra=()):
    return [(b"VELKOR.dev", b"7"), (b"VELKOR.ino", str(ino).encode()), (b"VELKOR.nlink", b"1"),
            (b"VELKOR.filetype", kind), *extra]


def Dm(name, ino, entries):
    """A directory member and its name list: (name, inode) pairs."""
    listing = b"".join(b"\x01" + n + b"\0" for n, _ in entries) + b"\0"
    extra = [(b"VELKOR.dir", listing), (b"VELKOR.dino", " ".join(str(i) for _, i in entries).encode())]
    return pax(meta(ino, b"directory", extra)) + tb.header(name, typeflag=b"5", mode=0o755)


def Fm(name, ino, payload=b"data\n"):
    return pax(meta(ino, b"regular")) + tb.header(name, size=len(payload)) + tb.data(payload)


def Sm(name, ino, target):
    return pax(meta(ino, b"symlink")) + tb.header(name, typeflag=b"2", mode=0o777, linkname=target)


def dump(level, members, date=None, ref=None, refdate=None, **kw):
    date = date if date is not None else (D0, D1, D2)[level]
    if level and ref is None:
        ref, refdate = level - 1, (D0, D1, D2)[level - 1]
    return tb.archive(volume(level, date, ref, refdate or 0, **kw), *members)


# The level 0 tree: ./a/x, ./b/, ./f, ./keep.
ROOT = [(b"a", 10), (b"b", 11), (b"f", 12), (b"keep", 13)]
L0 = dump(0, [Dm(b"./", 2, ROOT), Dm(b"a/", 10, [(b"x", 20)]), Fm(b"a/x", 20, b"x\n"), Dm(b"b/", 11, []),
              Fm(b"f", 12, b"f\n"), Fm(b"keep", 13, b"keep\n")])


def level1(root=ROOT, a=((b"x", 20),), b=(), more=(), before=()):
    """A level 1 dump: the three directories with their lists, and members."""
    return dump(1, [*before, Dm(b"./", 2, list(root)), Dm(b"a/", 10, list(a)), Dm(b"b/", 11, list(b)), *more])


def with_root(*extra, drop=()):
    return [e for e in ROOT if e[0] not in drop] + list(extra)


# ---- the sandbox ------------------------------------------------------------

def outside_state():
    entries, _ = snapshot(OUT)
    return entries, sorted(os.listdir(tmp))


def restore(dest, archive, *opts):
    path = os.path.join(tmp, "archive.tar")
    with open(path, "wb") as f:
        f.write(archive)
    return run(["-x", "-restore", "-U", f"f={path}", *opts], argv0="trov", cwd=dest)


def restored(dest):
    entries, _ = snapshot(dest)
    return {k: v for k, v in entries.items() if k.split("/")[0] not in DB_FILES}


def case(label, steps, setup=None, after=None):
    """steps: (archive, options, wanted status: 0, "fail" or None for any)."""
    dest = os.path.join(tmp, "dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    r = restore(dest, L0)
    check(f"{label}: level 0", r.rc == 0, repr(r))
    if setup:
        setup(dest)
    before = outside_state()
    for i, (archive, opts, want) in enumerate(steps):
        r = restore(dest, archive, *opts)
        tag = f"{label} [{i}]"
        check(f"{tag}: no signal", r.rc >= 0 and "Sanitizer" not in r.err, repr(r))
        if want == 0:
            check(f"{tag}: succeeds", r.rc == 0, repr(r))
        elif want == "fail":
            check(f"{tag}: refused", r.rc not in (0, None), repr(r))
        check(f"{tag}: outside unchanged", outside_state() == before, repr(r))
        if os.path.exists(os.path.join(dest, "trov-lock")) and want == "fail":
            os.remove(os.path.join(dest, "trov-lock"))
    if after:
        after(label, dest)


def has(*want):
    def verify(label, dest):
        got = restored(dest)
        for rel in want:
            check(f"{label}: {rel} kept", rel in got, sorted(got))
    return verify


LONG = b"n" * 300
OUT_B = OUT.encode()

CASES = [
    # Name lists naming what is not one entry of the directory.
    ("list ..", [(level1(root=with_root((b"..", 12))), (), "fail")]),
    ("list .", [(level1(a=[(b"x", 20), (b".", 12)]), (), "fail")]),
    ("list absolute", [(level1(a=[(b"x", 20), (OUT_B + b"/x", 12)]), (), "fail")]),
    ("list slash", [(level1(a=[(b"x", 20), (b"../../outside/x", 12)]), (), "fail")]),
    ("list empty name", [(level1(b=[(b"", 12)]), (), "fail")]),
    ("list duplicate", [(level1(a=[(b"x", 20), (b"x", 12)]), (), None)]),
    ("list too long", [(level1(b=[(LONG, 12)]), (), None)]),
    ("list newline", [(level1(b=[(b"n\nl", 12)]), (), None)]),
    # The database's own names are not the dumped tree's: neither made as
    # links or moves, nor taken as names of a dumped inode.
    ("list database names", [(level1(root=with_root((b"trov-tmpdir", 10), (b"trov-symdump", 13),
                                                   (b"trov-symtable", 11), (b"trov-lock", 12))), (), "fail"),
                             (dump(2, [Dm(b"./", 2, ROOT)]), (), 0)], None,
     lambda label, dest: (has("a/x", "b", "f", "keep")(label, dest),
                          check(f"{label}: no database name made", not os.path.exists(os.path.join(dest, "trov-symdump"))
                                and os.stat(os.path.join(dest, "keep")).st_nlink == 1))),
    # Directory members on a way out.
    ("dir member with ..", [(level1(more=[Dm(b"b/../../outside/", 11, [(b"x", 12)])]), (), "fail")]),
    ("dir over link out", [(level1(more=[Sm(b"b/out", 30, OUT_B), Dm(b"b/out/", 31, [(b"secret", 12)])],
                                   b=[(b"out", 30)]), (), 0)], None, has("b/out/secret")),
    ("dir below link out", [(level1(more=[Sm(b"b/out", 30, OUT_B), Dm(b"b/out/sub/", 31, [(b"deep", 12)])],
                                    b=[(b"out", 30)]), (), "fail")]),
    ("dir replaced by link out", [(level1(root=with_root((b"a", 40)), more=[
        Sm(b"a", 40, OUT_B), Dm(b"a/", 41, [(b"x", 20), (b"secret", 12)]), Fm(b"a/secret", 42, b"evil\n")]),
        (), 0)], None, lambda label, dest: check(f"{label}: a is a directory again", os.path.isdir(os.path.join(dest, "a"))
                                                  and not os.path.islink(os.path.join(dest, "a")))),
    ("link out then into it", [(level1(root=with_root((b"a", 40)), more=[
        Sm(b"a", 40, OUT_B), Fm(b"a/secret", 42, b"evil\n"), Sm(b"a/sub", 43, b"x")]), (), "fail")]),
    # Inode numbers that do not belong where they are listed.
    ("ino of root", [(level1(b=[(b"r", 2)]), (), None)], None, has("a/x", "f", "keep")),
    ("ino of own dir", [(level1(b=[(b"self", 11)]), (), None)], None, has("a/x", "f", "keep")),
    ("ino of parent into child", [(level1(a=[(b"x", 20), (b"up", 2)]), (), None)], None, has("a/x", "keep")),
    ("one ino twice", [(level1(a=[(b"x", 20), (b"y", 20)], b=[(b"z", 20)]), (), None)], None, has("a/x")),
    ("dir moved into itself", [(level1(root=with_root(drop=(b"b",)), a=[(b"x", 20), (b"b", 11)],
                                       more=[Dm(b"a/b/", 11, [(b"a", 10)])]), (), None)], None, has("keep")),
    ("ino 0 and huge", [(level1(b=[(b"z", 0), (b"h", 2**64 - 1)]), (), None)], None, has("a/x")),
    ("more inos than names", [(dump(1, [Dm(b"./", 2, ROOT), pax(meta(11, b"directory", [
        (b"VELKOR.dir", b"\x01q\0\0"), (b"VELKOR.dino", b"12 13 14 15")])) + tb.header(b"b/", typeflag=b"5")]),
        (), None)], None, has("a/x", "f")),
    ("names without inos", [(dump(1, [Dm(b"./", 2, ROOT), pax(meta(11, b"directory", [
        (b"VELKOR.dir", b"\x01q\0\x01r\0\0")])) + tb.header(b"b/", typeflag=b"5")]), (), None)], None,
     has("a/x", "f")),
    # Levels out of order, twice, or forced.
    # A move onto a name taken by what the database does not know: the
    # file parked on the way is lost, and the run says so.
    ("move onto a stray directory", [(level1(a=[], b=[(b"y", 20)]), (), "fail")],
     lambda dest: (os.makedirs(os.path.join(dest, "b", "y")), open(os.path.join(dest, "b", "y", "z"), "w").close())),
    # The number of a removed directory given to two new names of one file:
    # the directory is moved to the first, the second cannot link to it,
    # and the members make both names. Nothing has failed.
    ("removed directory's inode reused", [(dump(1, [
        Dm(b"a/", 10, [(b"x", 20), (b"n1", 11), (b"n2", 11)]), Dm(b"./", 2, with_root(drop=(b"b",))),
        Fm(b"a/n1", 11, b"new\n"), pax(meta(11, b"regular")) + tb.header(b"a/n2", typeflag=b"1", linkname=b"a/n1")]),
        (), 0)], None,
     lambda label, dest: check(f"{label}: one file, two names", not os.path.exists(os.path.join(dest, "b"))
                               and os.path.samefile(os.path.join(dest, "a/n1"), os.path.join(dest, "a/n2"))
                               and open(os.path.join(dest, "a/n1"), "rb").read() == b"new\n")),
    ("level 1 twice", [(level1(), (), 0), (level1(), (), "fail"), (level1(), ("-force-restore",), "fail")]),
    ("level 2 before 1", [(dump(2, [Dm(b"./", 2, ROOT)]), (), "fail")]),
    ("level 1 after 2", [(level1(), (), 0), (dump(2, [Dm(b"./", 2, ROOT)]), (), 0), (level1(), (), "fail")]),
    ("level 0 again", [(L0, (), "fail"), (L0, ("-force-restore",), "fail")]),
    ("partial forced", [(dump(1, [Dm(b"./", 2, ROOT)], dumptype=b"partial"), (), "fail"),
                        (dump(1, [Dm(b"./", 2, ROOT)], dumptype=b"partial"), ("-force-restore",), None)]),
]


# ---- databases left by an earlier run ----------------------------------------

def db_path(dest):
    return os.path.join(dest, "trov-symtable")


def records(dest):
    with open(db_path(dest), "rb") as f:
        return f.read().split(b"\0\n")[:-1]


def put_records(dest, recs, tail=b"\0\n"):
    os.remove(db_path(dest))
    with open(db_path(dest), "wb") as f:
        f.write(b"\0\n".join(recs) + tail)


def edit_db(change):
    return lambda dest: put_records(dest, change(records(dest)))


def node(recs, name):
    return next(i for i, r in enumerate(recs) if r.endswith(b"\t" + name))


def rename_node(old, new):
    def change(recs):
        recs[node(recs, old)] = recs[node(recs, old)][:-len(old)] + new
        return recs
    return change


def truncated(keep):
    def setup(dest):
        with open(db_path(dest), "rb") as f:
            data = f.read()
        os.remove(db_path(dest))
        with open(db_path(dest), "wb") as f:
            f.write(data[:keep(data)])
    return setup


def replace_by_link(name, target):
    def setup(dest):
        path = os.path.join(dest, name)
        if os.path.isdir(path) and not os.path.islink(path):
            os.rmdir(path)
        elif os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
    return setup


def oversized(recs):
    recs[node(recs, b"x")] = b"  99999999999999999999999999\t-99999999999999999999999\tx"
    return recs


def file_with_children(recs):
    i = node(recs, b"f")
    return recs[:i + 1] + [b">", b"  21\t0\tunder", b"<"] + recs[i + 1:]


def tmpdir_with_old_ino(recs):
    i = node(recs, b"trov-tmpdir")
    recs[i] = b"D 10" + recs[i][3:]
    return recs


L1 = level1()
LIST_BELOW_LINK = level1(more=[Sm(b"b/out", 30, OUT_B), Dm(b"b/out/sub/", 31, [(b"deep", 12)])], b=[(b"out", 30)])
CASES += [
    ("db cut in a record", [(L1, (), "fail")], truncated(lambda d: len(d) - 5)),
    ("db cut in the header", [(L1, (), "fail")], truncated(lambda d: d.index(b"full") + 2)),
    ("db empty", [(L1, (), "fail")], truncated(lambda d: 0)),
    ("db record too long", [(L1, (), "fail")], edit_db(rename_node(b"f", b"f" * 5000))),
    ("db name with slash", [(L1, (), "fail")], edit_db(rename_node(b"x", OUT_B + b"/x"))),
    ("db name ..", [(L1, (), "fail")], edit_db(rename_node(b"x", b".."))),
    ("db empty name", [(L1, (), "fail")], edit_db(rename_node(b"x", b""))),
    ("db oversized inodes", [(L1, (), None)], edit_db(oversized), has("a/x", "f")),
    ("db closes too often", [(L1, (), "fail")], edit_db(lambda r: r[:13] + [b"<", b"<", b"<"] + r[13:])),
    ("db opens without a node", [(L1, (), "fail")], edit_db(lambda r: r[:11] + [b">"] + r[11:])),
    ("db file with children", [(L1, (), None), (dump(2, [Dm(b"./", 2, ROOT)]), (), None)],
     edit_db(file_with_children), has("a/x", "keep")),
    ("db holding dir with old inode", [(L1, (), "fail")], edit_db(tmpdir_with_old_ino), has("a/x", "keep")),
    ("db is a link out", [(L1, (), "fail")], replace_by_link("trov-symtable", os.path.join(OUT, "secret"))),
    ("holding dir is a link out", [(L1, (), "fail")], replace_by_link("trov-tmpdir", OUT)),
    ("lock is a link out", [(L1, (), "fail")], replace_by_link("trov-lock", os.path.join(OUT, "made"))),
    ("panic dump is a link out", [(LIST_BELOW_LINK, (), "fail")],
     replace_by_link("trov-symdump", os.path.join(OUT, "secret"))),
]

# A symbolic link out, reached through a hard link made by a later member.
CASES.append(("hard link to a link out", [(level1(root=with_root((b"a", 40)), b=[(b"out", 30)], more=[
    Sm(b"b/out", 30, OUT_B), pax(meta(30, b"symlink")) + tb.header(b"a", typeflag=b"1", linkname=b"b/out"),
    Fm(b"a/secret", 42, b"evil\n")]), (), "fail")]))


for c in CASES:
    case(*c)


# ---- dumps made by trov, then altered ---------------------------------------

SRC = os.path.join(tmp, "src")
os.makedirs(os.path.join(SRC, "p"))
os.makedirs(os.path.join(SRC, "q"))
for rel in ("p/one", "q/two", "top"):
    with open(os.path.join(SRC, rel), "wb") as f:
        f.write(rel.encode() + b"\n")


def trov_dump(level):
    path = os.path.join(tmp, f"made{level}.tar")
    r = run(["-c", f"level={level}", "-xdev", f"C={SRC}", f"tardumps={os.path.join(tmp, 'tardumps')}",
             "-wtardumps", f"f={path}", "."], argv0="trov")
    check(f"trov level {level} dump", r.rc == 0, repr(r))
    with open(path, "rb") as f:
        return f.read()


MADE0 = trov_dump(0)
time.sleep(1.1)  # the level 1 dump takes what changed after the level 0 one
for d in ("p", "q", "."):  # a level 1 dump holds the directories changed since
    os.utime(os.path.join(SRC, d), (D1, D1))
MADE1 = trov_dump(1)
INO = {rel: os.lstat(os.path.join(SRC, rel)).st_ino for rel in (".", "p", "q", "p/one", "q/two")}


def swap_ino(archive, listed_under, rel, to):
    """The inode of rel in the name list of listed_under becomes that of to
    (same number of digits, so the record stays well formed)."""
    data = bytearray(archive)
    at = data.index(b"VELKOR.ino=%d\n" % INO[listed_under])
    at = data.index(b"VELKOR.dino=", at)
    old, new = b"%d" % INO[rel], (b"%d" % INO[to]).rjust(len(b"%d" % INO[rel]), b"0")
    at = data.index(old, at)
    data[at:at + len(old)] = new[-len(old):]
    return bytes(data)


def made_case(label, archive, want, after=None):
    dest = os.path.join(tmp, "dest")
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    check(f"{label}: level 0", restore(dest, MADE0).rc == 0)
    before = outside_state()
    r = restore(dest, archive)
    check(f"{label}: no signal", r.rc >= 0 and "Sanitizer" not in r.err, repr(r))
    check(f"{label}: status", r.rc == want if want is not None else True, repr(r))
    check(f"{label}: outside unchanged", outside_state() == before, repr(r))
    if after:
        after(label, dest)


made_case("made: unaltered", MADE1, 0, has("p/one", "q/two", "top"))
made_case("made: file listed with its directory's inode", swap_ino(MADE1, "p", "p/one", "p"), None, has("q/two"))
made_case("made: file listed with the root's inode", swap_ino(MADE1, "q", "q/two", "."), None, has("p/one"))
made_case("made: directory listed with a file's inode", swap_ino(MADE1, ".", "q", "p/one"), None, has("top"))

finish()
