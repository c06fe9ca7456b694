#!/vendor/bin/sh
# devcfg-factory: one factory request of devcfg.rc, as init runs it. It runs /vendor/bin/devcfg
# and tells how the request went in vendor.devcfg.status:
#   apply DESC     devcfg apply DESC                       applying, then applied or apply_failed
#   profile NAME   devcfg apply /vendor/etc/devcfg/NAME.txt (NAME: letters, digits, _ and -)
#   dump DIR       devcfg dump DIR/area.bin, in place of the last dump: dumping, then dumped
#                  or dump_failed
# devcfg logs what it did and why it failed (logcat); its exit status is this script's.

status() {
    /vendor/bin/setprop vendor.devcfg.status "$1"
}

case "$#:$1" in
    2:apply | 2:profile)
        status applying
        desc=$2
        if [ "$1" = profile ]; then
            # The bootloader's value, not checked against property_contexts' list on the
            # way in: a name, never a path.
            case "$2" in
                "" | *[!A-Za-z0-9_-]*) status apply_failed; exit 2 ;;
            esac
            desc=/vendor/etc/devcfg/$2.txt
        fi
        /vendor/bin/devcfg apply "$desc"
        result=$?
        if [ "$result" -eq 0 ]; then status applied; else status apply_failed; fi
        exit "$result"
        ;;
    2:dump)
        status dumping
        # devcfg never writes over a file: it writes a new one, which then replaces the last
        # dump in one rename.
        /vendor/bin/rm -f "$2/area.bin.new"
        /vendor/bin/devcfg dump "$2/area.bin.new" && /vendor/bin/mv -f "$2/area.bin.new" "$2/area.bin"
        result=$?
        if [ "$result" -eq 0 ]; then status dumped; else status dump_failed; fi
        exit "$result"
        ;;
esac
echo "usage: devcfg-factory apply DESC | profile NAME | dump DIR" >&2
exit 2
