"""Copy mode: the FIFO child creates, the parent extracts, lists or refuses."""
import os
import time
from trovtest import run, expect, check, finish, tempdir
from treesnap import make_tree, snapshot, compare_tree

tmp = tempdir()
tree = make_tree(tmp)
want, want_groups = snapshot(tree)

# -copy reproduces the tree in the target directory.
dst = os.path.join(tmp, "dst")
os.mkdir(dst)
r = run(["-copy", "-no-fsync", f"C={tree}", ".", dst], argv0="trov")
check("copy status", r.rc == 0, repr(r))
compare_tree("copy", want, want_groups, dst)

# -c with -t lists the stream the child creates, touching no archive.
r = run(["-c", "-t", f"C={tree}", "."], argv0="trov", cwd=tmp)
names = set(r.out.split())
check("copy listing", r.rc == 0 and "top/f511" in names and "top/nested/deeper/big" in names, repr(r))
check("copy listing writes no archive", sorted(os.listdir(tmp)) == ["dst", "tree"], os.listdir(tmp))

# The target comes last; nothing may follow it.
expect("option after the target", run(["-copy", f"C={tree}", ".", dst, "-v"], argv0="trov"), rc=255,
       err_has="trov: Badly placed option after target directory.\n")
# A target that cannot be entered ends the run with the system error, no success.
r = run(["-copy", f"C={tree}", ".", os.path.join(tmp, "no-such-dir")], argv0="trov")
check("missing target fails", r.rc != 0 and "Cannot change directory" in r.err, repr(r))
# -copy -diff and -c -diff compare the stream with the target: the copy
# just made is the same; a change there is named. The change time is left
# out: the copy's is its own. So are the times of the target directory
# itself ("./"), which extraction never changes: the members below it are
# compared.
NO_CTIME = "diffopts=perm,type,id,size,data,rdev,hardlink,symlink,sympath,mtime"
for args in (["-copy", "-diff"], ["-c", "-diff"]):
    expect(f"{' '.join(args)}: fresh copy is the same",
           run(args + [NO_CTIME, f"C={tree}", "top", "sticky", dst], argv0="trov"), rc=0, out="")
os.chmod(os.path.join(dst, "top/f511"), 0o600)
for args in (["-copy", "-diff"], ["-c", "-diff"]):
    expect(f"{' '.join(args)}: change in the target named",
           run(args + [NO_CTIME, f"C={tree}", "top/f511", dst], argv0="trov"), rc=0, out="top/f511: different perm\n")

# A source that vanishes is reported by the child and the parent still ends.
start = time.time()
r = run(["-copy", "-no-fsync", f"C={tree}", "top", "gone", os.path.join(tmp, "dst")], argv0="trov", timeout=60)
check("missing source reported", r.rc == 254 and "gone" in r.err, repr(r))
check("no hang", time.time() - start < 30)
finish()
