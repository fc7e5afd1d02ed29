"""Extraction rules on byte-built archives: which existing objects are kept
(newer rule with its two-second tolerance, -U, -k, -refresh, -xdir, -xdot,
same symlink, same hard link), objects in the way, intermediate
directories, and the options -to-stdout, -S, -d, -meta, -n."""
import os
import stat
import subprocess
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive, octal

tmp = tempdir()
root = os.geteuid() == 0
os.chmod(tmp, 0o755)  # the ordinary user of the permission cases reads the archives
STATS = "trov: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"
_n = 0


def member(name, payload=b"", typeflag=b"0", mode=0o644, linkname=b"", mtime=1600000000, fields=None, **kw):
    size = len(payload) if typeflag == b"0" else 0
    return header(name, size=size, typeflag=typeflag, mode=mode, linkname=linkname, mtime=mtime,
                  fields=fields, **kw) + data(payload)


def fresh(label):
    global _n
    _n += 1
    d = os.path.join(tmp, f"{_n:02d}")
    os.makedirs(os.path.join(d, "dest"))
    return os.path.join(d, "dest")


def write_archive(dest, members):
    path = os.path.join(os.path.dirname(dest), "a.tar")
    with open(path, "wb") as f:
        f.write(archive(*members))
    os.chmod(path, 0o644)
    return path


def trov_x(dest, members, *args, user=False, cmd="-x"):
    path = write_archive(dest, members)
    argv = [cmd, f"f={path}"] + list(args)
    if user and root:
        # Permissions only bite for an ordinary user.
        os.chmod(os.path.dirname(dest), 0o777)
        cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", os.environ["TROV_BIN"]] + argv
        p = subprocess.run(cmd, capture_output=True, cwd=dest, env={**os.environ, "LC_ALL": "C"})
        from trovtest import Result
        return Result(p.returncode, p.stdout.decode(), p.stderr.decode().replace(os.environ["TROV_BIN"], "trov"))
    r = run(argv, argv0="trov", cwd=dest)
    return r


def put(path, content=b"old\n", mtime=1600000000, mode=0o644):
    with open(path, "wb") as f:
        f.write(content)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


def content(path):
    with open(path, "rb") as f:
        return f.read()


# --- The newer rule: existing time against member time, whole seconds. ---
# (existing mtime, member mtime, extracted?)
for have, want, extracted in [
    (1600000000, 1600000000, False),  # equal
    (1600000005, 1600000000, False),  # existing newer
    (1599999990, 1600000000, True),   # existing older
    (1600000000, 1600000001, False),  # even and one second older: counts as equal
    (1600000001, 1600000002, True),   # odd and one second older
    (1599999998, 1600000000, True),   # even but two seconds older
]:
    label = f"newer rule {have} vs {want}"
    dest = fresh(label)
    put(os.path.join(dest, "f"), mtime=have)
    r = trov_x(dest, [member(b"f", b"new\n", mtime=want)])
    if extracted:
        expect(label, r, rc=0, err=STATS)
    else:
        expect(label, r, rc=0, err="trov: current 'f' newer.\n" + STATS)
    check(f"{label} content", content(os.path.join(dest, "f")) == (b"new\n" if extracted else b"old\n"))

# -nowarn keeps the file without a word; -U replaces it.
dest = fresh("nowarn")
put(os.path.join(dest, "f"), mtime=1700000000)
expect("-nowarn keeps quietly", trov_x(dest, [member(b"f", b"new\n")], "-nowarn"), rc=0, err=STATS)
check("-nowarn kept", content(os.path.join(dest, "f")) == b"old\n")
expect("-U replaces", trov_x(dest, [member(b"f", b"new\n")], "-U"), rc=0, err=STATS)
check("-U replaced", content(os.path.join(dest, "f")) == b"new\n" and
      os.stat(os.path.join(dest, "f")).st_mtime == 1600000000)

# -k keeps any existing file, also an older one; missing ones are made.
dest = fresh("keep old")
put(os.path.join(dest, "f"), mtime=1000000000)
r = trov_x(dest, [member(b"f", b"new\n"), member(b"g", b"new\n")], "-k")
expect("-k", r, rc=0, err="trov: file 'f' exists.\n" + STATS)
check("-k kept and made", content(os.path.join(dest, "f")) == b"old\n" and content(os.path.join(dest, "g")) == b"new\n")

# -refresh replaces only what exists; the missing-file note is printed even under -nowarn.
dest = fresh("refresh")
put(os.path.join(dest, "f"), mtime=1000000000)
r = trov_x(dest, [member(b"f", b"new\n"), member(b"g", b"new\n")], "-refresh", "-nowarn")
expect("-refresh", r, rc=0, err="trov: file 'g' does not exists.\n" + STATS)
check("-refresh replaced, made nothing", content(os.path.join(dest, "f")) == b"new\n" and
      not os.path.exists(os.path.join(dest, "g")))

# Directories: kept like files, but -xdir extracts them anyway (quietly).
dest = fresh("xdir")
os.mkdir(os.path.join(dest, "d"), 0o700)
os.utime(os.path.join(dest, "d"), (1700000000, 1700000000))
r = trov_x(dest, [member(b"d/", typeflag=b"5", mode=0o751)], "-p")
expect("directory kept", r, rc=0, err="trov: current 'd/' newer.\n" + STATS)
check("directory kept mode", stat.S_IMODE(os.stat(os.path.join(dest, "d")).st_mode) == 0o700)
r = trov_x(dest, [member(b"d/", typeflag=b"5", mode=0o751)], "-p", "-xdir")
expect("-xdir", r, rc=0, err=STATS)
st = os.stat(os.path.join(dest, "d"))
check("-xdir mode and time", stat.S_IMODE(st.st_mode) == 0o751 and st.st_mtime == 1600000000, oct(st.st_mode))

# -xdir takes a directory member into a directory that is there; a newer
# file in its place is kept as for any member, even when removal is allowed.
# An older file goes, and the directory made has the member's mode (less
# the umask), not that of an intermediate directory.
for have, kept in [(1700000000, True), (1500000000, False)]:
    dest = fresh(f"xdir over a file {have}")
    put(os.path.join(dest, "d"), mtime=have)
    r = trov_x(dest, [member(b"d/", typeflag=b"5", mode=0o751)], "-xdir", "-force-remove", "-no-p", "umask=022")
    expect(f"-xdir over a file of {have}", r, rc=0, err=("trov: current 'd/' newer.\n" if kept else "") + STATS)
    st = os.lstat(os.path.join(dest, "d"))
    check(f"-xdir over a file of {have}: outcome", stat.S_ISREG(st.st_mode) if kept else
          stat.S_ISDIR(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o751 & ~0o022, oct(st.st_mode))

# A file written over in place takes the member's mode less the umask when
# permissions are not restored, as a new file would: a private member does
# not stay readable by all.
dest = fresh("mode of a file written over")
put(os.path.join(dest, "f"), mode=0o666, mtime=1000000000)
r = trov_x(dest, [member(b"f", b"private\n", mode=0o600)], "-no-p", "umask=022")
expect("file written over without -p", r, rc=0, err=STATS)
check("file written over: member's mode", stat.S_IMODE(os.stat(os.path.join(dest, "f")).st_mode) == 0o600 and
      content(os.path.join(dest, "f")) == b"private\n", oct(os.stat(os.path.join(dest, "f")).st_mode))

# "./": the current directory is kept unless -xdot.
dest = fresh("xdot")
os.utime(dest, (1700000000, 1700000000))
expect("./ kept", trov_x(dest, [member(b"./", typeflag=b"5", mode=0o755)]), rc=0,
       err="trov: current './' newer.\n" + STATS)
check("./ kept time", os.stat(dest).st_mtime == 1700000000)
expect("-xdot", trov_x(dest, [member(b"./", typeflag=b"5", mode=0o755)], "-xdot"), rc=0, err=STATS)
check("-xdot time", os.stat(dest).st_mtime == 1600000000)

# A symbolic link that is already there with the same target.
dest = fresh("same symlink")
os.symlink("target", os.path.join(dest, "l"))
os.utime(os.path.join(dest, "l"), (1000000000, 1000000000), follow_symlinks=False)
r = trov_x(dest, [member(b"l", typeflag=b"2", linkname=b"target")])
expect("same symlink", r, rc=0, err="trov: current 'l' is same symlink.\n" + STATS)
r = trov_x(dest, [member(b"l", typeflag=b"2", linkname=b"other")])
expect("other symlink needs removal", r, rc=254, err_has=["trov: File 'l' not removed.\n",
       "trov: File exists. Cannot create symbolic link 'l' to 'other'.\n"])
r = trov_x(dest, [member(b"l", typeflag=b"2", linkname=b"other")], "-force-remove")
expect("other symlink replaced", r, rc=0, err=STATS)
check("other symlink target", os.readlink(os.path.join(dest, "l")) == "other")

# A hard link whose name already is the target's inode counts as done.
dest = fresh("same hard link")
hl = [member(b"f", b"data\n"), member(b"h", typeflag=b"1", linkname=b"f")]
expect("hard link first run", trov_x(dest, hl), rc=0, err=STATS)
r = trov_x(dest, hl, "-U", "h")
expect("hard link alone", r, rc=0, err="trov: Notice: link_file: 'h' from/to identical, skipping ...\n" + STATS)
# Replaced, the file is a new inode, and its other name in the archive
# follows it.
r = trov_x(dest, hl, "-U")
expect("hard link again", r, rc=0, err=STATS)
check("hard link identity", os.stat(os.path.join(dest, "h")).st_ino == os.stat(os.path.join(dest, "f")).st_ino and
      os.stat(os.path.join(dest, "f")).st_nlink == 2 and content(os.path.join(dest, "h")) == b"data\n")

# --- Objects in the way. ---
dest = fresh("dir in the way")
os.mkdir(os.path.join(dest, "f"))
r = trov_x(dest, [member(b"f", b"file\n")], "-U")
expect("directory in the way", r, rc=254, err_has=["trov: File 'f' not removed.\n",
       "trov: Is a directory. Cannot create 'f'.\n", "Cannot: stat 0, open 1, read/write 0"])
r = trov_x(dest, [member(b"f", b"file\n")], "-U", "-force-remove")
expect("directory removed", r, rc=0, err=STATS)
check("directory replaced by file", content(os.path.join(dest, "f")) == b"file\n")

# A file where a parent directory must go: the creators' pattern makes the
# parents (removing the file); opening a regular file only does so for a
# missing parent.
dest = fresh("file in the way of a parent")
put(os.path.join(dest, "p"))
r = trov_x(dest, [member(b"p/q", typeflag=b"6")], "-force-remove")
expect("file in the way of a parent", r, rc=0, err=STATS)
check("parent made a directory", stat.S_ISFIFO(os.lstat(os.path.join(dest, "p/q")).st_mode))
put(os.path.join(dest, "r"))
r = trov_x(dest, [member(b"r/q", b"deep\n")], "-force-remove")
expect("file in the way of a file's parent", r, rc=254, err_has="trov: Not a directory. Cannot create 'r/q'.\n")

dest = fresh("remove first")
os.mkdir(os.path.join(dest, "f"))
r = trov_x(dest, [member(b"f", b"file\n")], "-U", "-remove-first", "-force-remove")
expect("-remove-first", r, rc=0, err=STATS)
check("-remove-first replaced", content(os.path.join(dest, "f")) == b"file\n")
os.remove(os.path.join(dest, "f"))
os.mkdir(os.path.join(dest, "f"))
r = trov_x(dest, [member(b"f", b"file\n")], "-U", "-remove-first")
expect("-remove-first offers once", r, rc=254, err_has="trov: Is a directory. Cannot create 'f'.\n")
check("-remove-first offers once: one refusal", r.err.count("not removed") == 1, r.err)

# A FIFO in the way is not opened for writing (that would wait for a reader).
dest = fresh("fifo in the way")
os.mkfifo(os.path.join(dest, "f"))
r = trov_x(dest, [member(b"f", b"file\n")], "-U")
expect("fifo in the way", r, rc=254, err_has=["trov: File 'f' not removed.\n",
       "trov: No such device or address. Cannot create 'f'.\n"])
r = trov_x(dest, [member(b"f", b"file\n")], "-U", "-force-remove")
expect("fifo replaced", r, rc=0, err=STATS)
check("fifo replaced by file", content(os.path.join(dest, "f")) == b"file\n")

dest = fresh("nonempty dir in the way")
os.makedirs(os.path.join(dest, "f/inner"))
r = trov_x(dest, [member(b"f", b"file\n")], "-U", "-force-remove")
expect("nonempty directory", r, rc=254, err_has="trov: Directory not empty. Nonempty directory 'f' not removed.\n")

# A read-only file in the way: opening fails, -force-remove replaces it.
dest = fresh("read-only file")
if root:
    os.chown(dest, 65534, 65534)
put(os.path.join(dest, "f"), mode=0o444, mtime=1000000000)
if root:
    os.chown(os.path.join(dest, "f"), 65534, 65534)
r = trov_x(dest, [member(b"f", b"new\n")], user=True)
expect("read-only file kept", r, rc=254, err_has=["trov: File 'f' not removed.\n",
       "trov: Permission denied. Cannot create 'f'.\n"])
r = trov_x(dest, [member(b"f", b"new\n")], "-force-remove", user=True)
expect("read-only file replaced", r, rc=0, err=STATS)
check("read-only file new content", content(os.path.join(dest, "f")) == b"new\n")

# A file in the way that has other names (a snapshot made with cp -al, say,
# here also outside the directory) gets a new inode: its other names keep
# their content and metadata. So does one that is running as a program.
dest = fresh("file with other names")
outside = os.path.join(os.path.dirname(dest), "snapshot")
put(os.path.join(dest, "f"), mode=0o600)
os.link(os.path.join(dest, "f"), os.path.join(dest, "g"))
os.link(os.path.join(dest, "f"), outside)
for args in (["-U"], [], ["-fifo"]):
    r = trov_x(dest, [member(b"f", b"new\n", mtime=1700000000)], *args)
    expect(f"file with other names {args}", r, rc=0)
    check(f"file with other names {args}: replaced", content(os.path.join(dest, "f")) == b"new\n" and
          os.stat(os.path.join(dest, "f")).st_nlink == 1)
    check(f"file with other names {args}: others untouched",
          all(content(p) == b"old\n" and os.stat(p).st_mtime == 1600000000 and os.stat(p).st_mode & 0o777 == 0o600
              for p in (os.path.join(dest, "g"), outside)))
    os.remove(os.path.join(dest, "f"))
    os.link(outside, os.path.join(dest, "f"))
dest = fresh("running program")
with open("/bin/sleep", "rb") as f:
    put(os.path.join(dest, "prog"), f.read(), mode=0o755)
busy = subprocess.Popen([os.path.join(dest, "prog"), "30"])
try:
    r = trov_x(dest, [member(b"prog", b"new\n", mode=0o755)], "-U")
    expect("running program replaced", r, rc=0, err=STATS)
    check("running program: new content", content(os.path.join(dest, "prog")) == b"new\n")
finally:
    busy.kill()
    busy.wait()

# --- Intermediate directories. ---
dest = fresh("intermediate")
r = trov_x(dest, [member(b"x/y/z", b"deep\n")], "umask=022")
expect("intermediate dirs", r, rc=0, err=STATS)
check("intermediate mode", stat.S_IMODE(os.stat(os.path.join(dest, "x/y")).st_mode) == 0o755)
dest = fresh("intermediate restrictive umask")
if root:
    os.chown(dest, 65534, 65534)
r = trov_x(dest, [member(b"x/y/z", b"deep\n")], "umask=0277", user=True)
expect("intermediate dirs with umask 0277", r, rc=0, err=STATS)
check("intermediate final mode from umask", stat.S_IMODE(os.stat(os.path.join(dest, "x/y")).st_mode) == 0o500 and
      content(os.path.join(dest, "x/y/z")) == b"deep\n", oct(os.stat(os.path.join(dest, "x/y")).st_mode))
os.chmod(os.path.join(dest, "x/y"), 0o700)
os.chmod(os.path.join(dest, "x"), 0o700)
if root:
    dest = fresh("dir owner")
    r = trov_x(dest, [member(b"x/y/z", b"deep\n", uid=0, gid=0)], "dir-owner=4321", "dir-group=8765")
    expect("dir-owner", r, rc=0, err=STATS)
    st = os.stat(os.path.join(dest, "x/y"))
    check("dir-owner and dir-group", (st.st_uid, st.st_gid) == (4321, 8765), f"{st.st_uid}:{st.st_gid}")
    check("member keeps its own owner", os.stat(os.path.join(dest, "x/y/z")).st_uid == 0)

# -d: no intermediate directories.
dest = fresh("-d")
r = trov_x(dest, [member(b"a/b/f", b"x\n"), member(b"g", b"y\n"), member(b"s", typeflag=b"2", linkname=b"t")], "-d")
expect("-d", r, rc=254, err_has=["trov: Directories not created.\n",
       "trov: No such file or directory. Cannot create 'a/b/f'.\n"])
check("-d made the rest", content(os.path.join(dest, "g")) == b"y\n" and os.path.islink(os.path.join(dest, "s")))
check("-d made no directory", not os.path.exists(os.path.join(dest, "a")))

# --- Options that change what is written. ---
MIXED = [member(b"dir/", typeflag=b"5"), member(b"dir/a", b"AAA"), member(b"ln", typeflag=b"2", linkname=b"dir/a"),
         member(b"hl", typeflag=b"1", linkname=b"dir/a"), member(b"fifo", typeflag=b"6"),
         member(b"chr", typeflag=b"3", fields={329: octal(1, 8), 337: octal(3, 8)}), member(b"b", b"BB\n")]
dest = fresh("to-stdout")
r = trov_x(dest, MIXED, "-to-stdout")
expect("-to-stdout", r, rc=0, out="AAABB\n", err=STATS)
check("-to-stdout made nothing", os.listdir(dest) == [])
# Files on disk, newer or not, neither hold the data back nor change.
os.makedirs(os.path.join(dest, "dir"))
put(os.path.join(dest, "dir", "a"), b"disk\n", mtime=1900000000)
put(os.path.join(dest, "b"), b"disk\n", mtime=1000000000)
r = trov_x(dest, MIXED, "-to-stdout")
expect("-to-stdout over newer files", r, rc=0, out="AAABB\n", err=STATS)
check("-to-stdout over newer files: they stay", content(os.path.join(dest, "dir", "a")) == b"disk\n"
      and content(os.path.join(dest, "b")) == b"disk\n")

dest = fresh("-S")
r = trov_x(dest, MIXED, "-S")
expect("-S", r, rc=254, err_has=["trov: 'fifo' is not a file. Not created.\n", "trov: 'chr' is not a file. Not created.\n",
       "Not dumped 2.\n"])
check("-S made the files", sorted(os.listdir(dest)) == ["b", "dir", "hl", "ln"], os.listdir(dest))

dest = fresh("-n")
r = trov_x(dest, MIXED, cmd="-n")
expect("-n status", r, rc=0)
lines = r.out.splitlines()
check("-n traces every member", len(lines) == 7 and all(line.startswith("x ") for line in lines), r.out)
check("-n long lines", " dir/a" in r.out and "AAA" not in r.out and "-> dir/a" in r.out, r.out)
check("-n writes nothing", os.listdir(dest) == [])

dest = fresh("-meta")
put(os.path.join(dest, "f"), b"kept content\n", mtime=1000000000, mode=0o600)
r = trov_x(dest, [member(b"f", b"other\n", mode=0o640, mtime=1500000000)], "-meta", "-p")
expect("-meta", r, rc=0, err=STATS)
st = os.stat(os.path.join(dest, "f"))
check("-meta keeps data, sets metadata", content(os.path.join(dest, "f")) == b"kept content\n" and
      stat.S_IMODE(st.st_mode) == 0o640 and st.st_mtime == 1500000000)

# Members this build does not extract as such.
dest = fresh("bad metadata")
r = trov_x(dest, [member(b"c", typeflag=b"3", fields={329: octal(0o7777777, 8)}), member(b"g", b"abc")])
expect("bad metadata", r, rc=0, err_has="trov: WARNING: bad metadata for 'c', skipping...\n")
check("bad metadata: next member", os.listdir(dest) == ["g"] and content(os.path.join(dest, "g")) == b"abc")

# A volume label is shown, not extracted.
dest = fresh("volume header")
r = trov_x(dest, [header(b"mylabel", typeflag=b"V", magic=b"ustar  \0"),
                  header(b"g", size=2, magic=b"ustar  \0") + data(b"g\n")])
expect("volume header", r, rc=0, err="trov: Volhdr: mylabel\n" + STATS)
check("volume header: only the file", os.listdir(dest) == ["g"])

# -symlinks and -hardlinks refuse what they cannot do yet.
dest = fresh("-symlinks")
r = trov_x(dest, [member(b"s", typeflag=b"2", linkname=b"t")], "-symlinks")
expect("-symlinks", r, err_has=["trov: Option -symlinks not yet implemented.\n",
                                "trov: Cannot create symbolic link 's' to 't'.\n"])
check("-symlinks made nothing", os.listdir(dest) == [])

finish()
