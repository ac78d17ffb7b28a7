#!/usr/bin/env bash
# quintora-disk against dd with the same pattern on the same directory, in one
# run: 244,140 direct writes of 4096 bytes to a fresh file, then one direct read
# of its first 99,999,744 bytes. Prints both speeds and the ratios ours / dd.
# dd runs before and after ours and its mean is used, so that a drift of the
# disk during the run weighs on both sides alike. dd's read also pays for the
# page faults of its fresh 100 MB buffer, which ours takes before its clock, so
# the read ratio lies above 1. That the read bypasses the page cache is shown
# by the OpenFile tests (mincore), not here: on a virtual disk the host's cache
# can make direct reads faster than cached ones.
#
# Usage: disk_vs_dd.sh QUINTORA_DISK QUINTORA [DIR]   (DIR: the directory to test, default .)
set -euo pipefail
export LC_ALL=C

disk=$1
quintora=$2
dir=${3:-.}
mkdir -p "$dir"
work=$(mktemp -d "$dir/disk-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/dd.tmp

# MB/s (10^6 bytes) from dd's summary line: bytes divided by seconds.
dd_speed() { awk '/copied/ { printf "%.2f", $1 / $(NF-3) / 1e6 }'; }

dd_write() {
    rm -f "$file"
    dd if=/dev/zero of="$file" bs=4096 count=244140 oflag=direct conv=notrunc 2>&1 >/dev/null |
        dd_speed
}
dd_read() { dd if="$file" of=/dev/null bs=99999744 count=1 iflag=direct 2>&1 >/dev/null | dd_speed; }

ours() {
    local line
    line=$("$disk" -p "$work" -c bench)
    "$quintora" verify --module disk --checksum bench "$line"
}

echo "directory: $(cd "$work/.." && pwd) ($(df --output=fstype,source "$work" | tail -1))"
w1=$(dd_write); r1=$(dd_read)
rm -f "$file"
speeds=$(ours)
w2=$(dd_write); r2=$(dd_read)

our_write=${speeds%|*}
our_read=${speeds#*|}
awk -v ow="$our_write" -v orr="$our_read" -v w1="$w1" -v w2="$w2" -v r1="$r1" -v r2="$r2" \
'BEGIN {
    dw = (w1 + w2) / 2; dr = (r1 + r2) / 2
    printf "quintora-disk     write %8.0f MB/s   read %8.0f MB/s  (whole MB/s, as sealed)\n", ow, orr
    printf "dd, mean of two   write %8.2f MB/s   read %8.2f MB/s  (%s / %s, %s / %s)\n", dw, dr, w1, w2, r1, r2
    printf "ratio ours / dd   write %8.3f        read %8.3f\n", ow / dw, orr / dr
}'
