"""A file system that fills up while extracting: each file that does not fit
is reported and counted, the others are complete, the run ends with 254."""
import os
import subprocess
from trovtest import run, check, finish, tempdir

tmp = tempdir()
src = os.path.join(tmp, "src")
os.mkdir(src)
for i in range(4):
    with open(os.path.join(src, f"f{i}"), "wb") as f:
        f.write(bytes([65 + i]) * 600_000)
arch = os.path.join(tmp, "a.tar")
check("archive made", run(["-c", "H=ustar", f"f={arch}", f"C={src}", "."], argv0="trov").rc == 0)

mnt = os.path.join(tmp, "mnt")
os.mkdir(mnt)
mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", mnt],
                         capture_output=True).returncode == 0
if not mounted:
    print("SKIP full disk: cannot mount a small tmpfs here")
else:
    try:
        for fifo in ([], ["-no-fifo"]):
            for name in os.listdir(mnt):
                os.unlink(os.path.join(mnt, name)) if not os.path.isdir(os.path.join(mnt, name)) else None
            r = run(["-x", f"f={arch}", f"C={mnt}"] + fifo, argv0="trov")
            label = "full disk " + (" ".join(fifo) or "fifo")
            failed = [f"f{i}" for i in range(4) if f"Error writing './f{i}'" in r.err or f"Error writing 'f{i}'" in r.err]
            check(f"{label}: status 254", r.rc == 254, repr(r))
            check(f"{label}: a file that did not fit is named", failed and "No space left on device" in r.err, r.err)
            check(f"{label}: counted", "read/write " in r.err and "read/write 0" not in r.err, r.err)
            for i in range(4):
                p = os.path.join(mnt, f"f{i}")
                if f"f{i}" not in failed and os.path.exists(p):
                    check(f"{label}: f{i} complete", os.path.getsize(p) == 600_000, str(os.path.getsize(p)))
    finally:
        subprocess.run(["umount", mnt])
finish()
