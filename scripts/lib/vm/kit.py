"""The host files a run takes: the guest's kit (Debian's armhf kernel, its modules and busybox,
in build/vm/kit) and the ARM build."""

import fcntl
import os
import re
import subprocess

from exits import Refused, run_tool, say, write_all

KIT = "build/vm/kit"
# The files the kit takes from the kernel package, below its lib/modules/VERSION/kernel: the
# transport of the machine's virtio devices, the console ports that carry PROGRAM's output,
# and CUSE. Loaded in this order.
KERNEL_MODULES = ["drivers/virtio/virtio_mmio.ko", "drivers/char/virtio_console.ko", "fs/fuse/fuse.ko",
                  "fs/fuse/cuse.ko"]


def ensure_packages(*sets):
    run_tool(["bash", "-c", 'source scripts/lib/lib.sh && ensure_packages "$@"', "bash", *sets],
             "could not install the packages of " + " ".join(sets))


class FileLock:
    """An exclusive flock on a file of build/vm, held within the block."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        self.fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC, 0o600)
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
    key_path = KIT + "/key"
    layout = "kit 2: " + " ".join(KERNEL_MODULES)
    if os.path.isfile(key_path):
        with open(key_path) as f:
            same_layout = f.readline().rstrip("\n") == layout
        key_time = os.stat(key_path).st_mtime
        lists = "/var/lib/apt/lists"
        newer = [n for n in os.listdir(lists) if "Packages" in n and os.stat(f"{lists}/{n}").st_mtime > key_time]
        if same_layout and not newer:
            return
    key, image = kit_key(layout)
    with FileLock("build/vm/kit.lock"):
        if os.path.isfile(key_path) and open(key_path).read().rstrip("\n") == key:
            os.utime(key_path)
            return
        say(f"downloading the guest kit ({image}:armhf, busybox-static:armhf) into {KIT}")
        make_kit(image, key)


def make_kit(image, key):
    new = KIT + ".new"
    run_tool(["rm", "-rf", KIT, new], "cannot remove the old kit")
    for sub in ("debs", "unpacked", "modules"):
        os.makedirs(f"{new}/{sub}")
    run_tool(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root", image + ":armhf", "busybox-static:armhf"],
             f"could not download {image}:armhf and busybox-static:armhf", cwd=new + "/debs")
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
    log = "build/vm/build-" + build.replace("/", "_") + ".log"
    with FileLock("build/vm/build.lock"):
        with open(log, "wb") as out:
            steps = []
            if not os.path.isfile(build + "/CMakeCache.txt"):
                say(f"configuring and building the ARM build {build} (log: {log})")
                steps.append((["cmake", "-S", ".", "-B", build, f"-DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/{toolchain}.cmake"],
                              "could not configure " + build))
            steps.append((["cmake", "--build", build, "-j", str(os.cpu_count() or 1)], "could not build " + build))
            for args, what in steps:
                try:
                    run_tool(args, what, stdout=out, stderr=subprocess.STDOUT)
                except Refused:
                    with open(log, errors="replace") as f:
                        write_all(2, "".join(f.readlines()[-20:]).encode())
                    raise
