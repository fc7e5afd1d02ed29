"""Final modes and times of extracted directories, whatever the order of the
archive: a directory that comes after its content (find -depth) ends with its
own mode and times, as one that comes before it does (where the run extracts
directories over existing ones)."""
import os
import stat
from trovtest import run, expect, check, finish, tempdir
from tarbytes import header, data, archive

tmp = tempdir()
os.chmod(tmp, 0o755)
DIR_TIME, FILE_TIME = 1100000000, 1200000000


def tar_members(order):
    d = header(b"d/", typeflag=b"5", mode=0o555, uid=0, gid=0, mtime=DIR_TIME)
    f = header(b"d/f", size=2, mode=0o644, uid=0, gid=0, mtime=FILE_TIME) + data(b"x\n")
    return archive(*(order and (d, f) or (f, d)))


# A cpio archive in -depth order, made by the program itself from a tree.
src = os.path.join(tmp, "src")
os.makedirs(os.path.join(src, "d"))
with open(os.path.join(src, "d", "f"), "wb") as fh:
    fh.write(b"x\n")
os.utime(os.path.join(src, "d", "f"), (FILE_TIME, FILE_TIME))
os.chmod(os.path.join(src, "d"), 0o555)
os.utime(os.path.join(src, "d"), (DIR_TIME, DIR_TIME))
depth_cpio = os.path.join(tmp, "depth.cpio")
r = run(["-o", "-O", depth_cpio], argv0="tcpio", cwd=src, stdin=b"d/f\nd\n")
expect("cpio -o in depth order", r, rc=0)

archives = {}
for label, order in (("dir first", True), ("dir last", False)):
    path = os.path.join(tmp, label.replace(" ", "_") + ".tar")
    with open(path, "wb") as fh:
        fh.write(tar_members(order))
    archives[label] = path

n = 0
for label, argv0, args in [
        ("dir first", "trov", ["-x", "-p", "f=@"]),
        ("dir last", "trov", ["-x", "-p", "-xdir", "f=@"]),
        ("dir last", "tpax", ["-r", "-pe", "-f", "@"]),
        ("cpio", "tcpio", ["-idm", "-I", "@"]),
        ("cpio", "trov", ["-x", "-p", "-xdir", "f=@"])]:
    n += 1
    dest = os.path.join(tmp, f"out{n}")
    os.mkdir(dest)
    arc = depth_cpio if label == "cpio" else archives[label]
    args = [a.replace("@", arc) for a in args]
    r = run(args, argv0=argv0, cwd=dest)
    expect(f"{argv0} {label}: rc", r, rc=0)
    st = os.stat(os.path.join(dest, "d"))
    check(f"{argv0} {label}: directory mode", stat.S_IMODE(st.st_mode) == 0o555, oct(st.st_mode))
    check(f"{argv0} {label}: directory time", int(st.st_mtime) == DIR_TIME, str(st.st_mtime))
    check(f"{argv0} {label}: file time", int(os.stat(os.path.join(dest, "d", "f")).st_mtime) == FILE_TIME)
    os.chmod(os.path.join(dest, "d"), 0o755)

os.chmod(os.path.join(src, "d"), 0o755)
finish()
