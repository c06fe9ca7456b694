"""The host files a run takes: the guest's kit (Debian's armhf kernel, its modules and busybox,
in build/vm/kit) and the ARM build."""

import fcntl
import os
import re
import stat
import subprocess

from exits import Refused, run_tool, say, write_all

KIT = "build/vm/kit"
# The host build of the simulated driver's area store, devcfg-area, which the area goes
# through on its way in and out (area.py).
HOST_BUILD = "build/vm/host"
# The files the kit takes from the kernel package, below its lib/modules/VERSION/kernel: the
# transport of the machine's virtio devices, the console ports that carry PROGRAM's output,
# and CUSE. Loaded in this order.
KERNEL_MODULES = ["drivers/virtio/virtio_mmio.ko", "drivers/char/virtio_console.ko", "fs/fuse/fuse.ko",
                  "fs/fuse/cuse.ko"]


def ensure_packages(*sets):
    run_tool(["bash", "-c", 'source scripts/lib/lib.sh && ensure_packages "$@"', "bash", *sets],
             "could not install the packages of " + " ".join(sets))


def own_folder(path):
    """Makes the folder path of scripts/vm (mode 0755 with its parents, whatever the umask), or
    checks the one there: refused when another user could have changed it."""
    parent = os.path.dirname(path)
    if parent:
        own_folder(parent)
    try:
        os.mkdir(path, 0o755)
        os.chmod(path, 0o755)
    except FileExistsError:
        pass
    check_own(path, folder=True)


def check_own(path, folder):
    """Refuses a folder or file of scripts/vm that another user could have changed (or put
    there): owned by another user than this one and root, writable by its group or by every
    user, or not what it should be (a symbolic link)."""
    st = os.lstat(path)
    what = "folder" if folder else "file"
    if not (stat.S_ISDIR(st.st_mode) if folder else stat.S_ISREG(st.st_mode)):
        raise Refused(f"{path} is not a {what} (remove it: scripts/vm makes it again)")
    mode = stat.S_IMODE(st.st_mode)
    if st.st_uid not in (0, os.geteuid()) or mode & 0o022:
        raise Refused(f"{path} could have been changed by another user (owner {st.st_uid}, mode {mode:04o}); "
                      f"refusing to use it (remove it: scripts/vm makes it again)")


def check_kit():
    """The kit's folders and files are this user's (or root's) alone."""
    for folder in ("build", "build/vm", KIT, KIT + "/modules"):
        check_own(folder, folder=True)
    for name in ("vmlinuz", "busybox", "applets", "key"):
        check_own(f"{KIT}/{name}", folder=False)
    for module in KERNEL_MODULES:
        check_own(f"{KIT}/modules/{os.path.basename(module)}", folder=False)


class FileLock:
    """An exclusive flock on a file of build/vm, held within the block."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        own_folder(os.path.dirname(self.path))
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def __exit__(self, *_):
        os.close(self.fd)


def kit_key(layout):
    """What the kit is made of: this program's layout, then the packages' candidates; and the
    kernel image package's name."""
    shown_fields = run_tool(["apt-cache", "show", "--no-all-versions", "linux-image-armmp:armhf",
                             "busybox-static:armhf"], "apt-cache cannot show the kit's packages",
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    fields = "".join(m.group(2) + " " for m in re.finditer(r"^(Package|Version|Depends): (.*)$", shown_fields, re.M))
    image = re.match(r"linux-image-armmp [^ ]* (linux-image-[^ ]*) \(= [^)]*\)", fields)
    if not image:
        raise Refused("apt knows no linux-image-armmp:armhf (is the armhf architecture added and apt-get update run?)")
    return layout + "\n" + fields, image.group(1)


def ensure_kit():
    """build/vm/kit holds vmlinuz, modules/*.ko and busybox from the packages Debian has now;
    its file key names them. Redone when the key differs (other versions after an apt-get
    update, another module list); while no package list is newer than the key, apt is not
    asked (which takes seconds)."""
    ensure_packages("host", "arm", "vm")
    own_folder("build/vm")
    key_path = KIT + "/key"
    layout = "kit 2: " + " ".join(KERNEL_MODULES)
    if os.path.isfile(key_path):
        with open(key_path) as f:
            same_layout = f.readline().rstrip("\n") == layout
        key_time = os.stat(key_path).st_mtime
        lists = "/var/lib/apt/lists"
        newer = [n for n in os.listdir(lists) if "Packages" in n and os.stat(f"{lists}/{n}").st_mtime > key_time]
        if same_layout and not newer:
            check_kit()
            return
    key, image = kit_key(layout)
    with FileLock("build/vm/kit.lock"):
        if os.path.isfile(key_path) and open(key_path).read().rstrip("\n") == key:
            os.utime(key_path)
        else:
            say(f"downloading the guest kit ({image}:armhf, busybox-static:armhf) into {KIT}")
            make_kit(image, key)
    check_kit()


def make_kit(image, key):
    new = KIT + ".new"
    run_tool(["rm", "-rf", KIT, new], "cannot remove the old kit")
    for sub in ("debs", "unpacked", "modules"):
        os.makedirs(f"{new}/{sub}")
    run_tool(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", image + ":armhf", "busybox-static:armhf"],
             f"could not download {image}:armhf and busybox-static:armhf", guarded=True, cwd=new + "/debs")
    debs = os.listdir(new + "/debs")
    kernel_deb = [d for d in debs if d.startswith(image + "_")][0]
    busybox_deb = [d for d in debs if d.startswith("busybox-static_")][0]
    wanted = ["./boot/vmlinuz-*"] + [f"./lib/modules/*/kernel/{m}" for m in KERNEL_MODULES]
    unpack = f"{new}/unpacked"
    run_tool(["sh", "-c", 'f=$1 d=$2; shift 2; dpkg-deb --fsys-tarfile "$f" | tar -x -C "$d" --wildcards "$@"', "sh",
              f"{new}/debs/{kernel_deb}", unpack, *wanted], "cannot unpack " + kernel_deb)
    run_tool(["sh", "-c", 'dpkg-deb --fsys-tarfile "$1" | tar -x -C "$2" ./bin/busybox', "sh",
              f"{new}/debs/{busybox_deb}", unpack], "cannot unpack " + busybox_deb)
    boot = [n for n in os.listdir(unpack + "/boot") if n.startswith("vmlinuz-")][0]
    os.rename(f"{unpack}/boot/{boot}", new + "/vmlinuz")
    os.rename(unpack + "/bin/busybox", new + "/busybox")
    with open(new + "/applets", "wb") as applets:
        run_tool(["qemu-arm", new + "/busybox", "--list"], "busybox cannot list its applets", stdout=applets)
    version = os.listdir(unpack + "/lib/modules")[0]
    for module in KERNEL_MODULES:
        os.rename(f"{unpack}/lib/modules/{version}/kernel/{module}", f"{new}/modules/{os.path.basename(module)}")
    run_tool(["rm", "-rf", new + "/debs", unpack], "cannot clean up the kit")
    with open(new + "/key", "w") as f:
        f.write(key + "\n")
    os.rename(new, KIT)


def ensure_arm_build(build, toolchain):
    """Configures the ARM build with the toolchain file when it has not been configured yet,
    and builds it; one run at a time builds (runs may be started together)."""
    ensure_build(build, [f"-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/{toolchain}.cmake"])


def ensure_area_tool():
    """Builds devcfg-area for the host (and only it) in HOST_BUILD."""
    ensure_build(HOST_BUILD, ["-DDEVCFG_BUILD_TESTS=OFF"], "devcfg-area")


def ensure_build(build, configure, target=None):
    log = "build/vm/build-" + build.replace("/", "_") + ".log"
    with FileLock("build/vm/build.lock"):
        with open(log, "wb") as out:
            steps = []
            if not os.path.isfile(build + "/CMakeCache.txt"):
                say(f"configuring and building {build} (log: {log})")
                steps.append((["cmake", "-S", ".", "-B", build, *configure], "could not configure " + build))
            steps.append((["cmake", "--build", build, "-j", str(os.cpu_count() or 1)] +
                          (["--target", target] if target else []), "could not build " + build))
            for args, what in steps:
                try:
                    run_tool(args, what, guarded=True, stdout=out, stderr=subprocess.STDOUT)
                except Refused:
                    with open(log, errors="replace") as f:
                        write_all(2, "".join(f.readlines()[-20:]).encode())
                    raise
