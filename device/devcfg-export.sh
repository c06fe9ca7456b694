#!/vendor/bin/sh
# devcfg-export: publishes the slots of /vendor/etc/devcfg/export.conf as read-only properties,
# once per boot, as init runs it (devcfg.rc's vendor.devcfg_export). It runs
#   devcfg export CONF
# and sets ro.vendor.devcfg.KEY to the values of each line KEY=VALUES it prints, then
# vendor.devcfg.export, which readers wait on:
#   complete     every slot CONF lists is published
#   incomplete   some are (devcfg's lines in the log, tag devcfg-export, say which and why; a
#                KEY set already is kept)
#   failed       none: the area could not be fetched, CONF is bad, or devcfg did not end in time
# Its exit status is devcfg's, or 3 when a property could not be set.

conf=/vendor/etc/devcfg/export.conf
[ "$#" -eq 0 ] || { echo "usage: devcfg-export" >&2; exit 2; }

status() {
    /vendor/bin/setprop vendor.devcfg.export "$1"
}

# init waits for this service (exec_start): the lock is waited for 2 s at most, and devcfg is
# stopped after 10 s. Its stderr comes along: an init service's own goes nowhere, and devcfg's
# lines say which slots it left out and why. They start with "devcfg" and a space or ':', which
# no KEY holds, and devcfg writes each line whole, its stderr lines before and after the export.
all=$(/vendor/bin/timeout -k 1 10 /vendor/bin/devcfg --wait 2 export "$conf" 2>&1)
result=$?

# One line at a time; the values hold spaces, never a newline. No line is taken as a pattern.
set -f
IFS='
'
for line in $all; do
    case $line in
        devcfg:* | "devcfg "* | devcfg_lib*) /vendor/bin/log -t devcfg-export -p w "$line" ;;
    esac
done
case $result in
    0 | 3) ;;
    *) status failed; exit "$result" ;;
esac
for line in $all; do
    case $line in
        devcfg:* | "devcfg "* | devcfg_lib*) continue ;;
    esac
    key=${line%%=*}
    case $line:$key in
        *=*:?*) ;;
        *) result=3; continue ;;
    esac
    case $key in
        *[!A-Za-z0-9_.-]*) result=3; continue ;;
    esac
    /vendor/bin/setprop "ro.vendor.devcfg.$key" "${line#*=}" || result=3
done
if [ "$result" -eq 0 ]; then status complete; else status incomplete; fi
exit "$result"
