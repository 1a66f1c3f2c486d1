#!/usr/bin/env bash
# How the programs scale with the environment file: each measured against the
# plain tool that bounds what it can cost, side by side in one run.
#
#   quiet run            against  cat FILE            (it should read line 1 only)
#   LJ day, LS day       against  cp FILE NEW; sync NEW   (one copy, synced)
#   oblimaru-check       against  iconv -f CP932      (one pass over the bytes)
#   check --days 365     against  iconv -f CP932
#   oblimaru-edit -l     against  iconv -f CP932
#
# Files: 1 KB, 1 MB, 20 MB and 200 MB valid ones (20 entries, then groups the
# rewrite keeps), each once as the program writes it (no NAME.bak) and once
# written by hand (a blank after a comma: the rewrite keeps NAME.bak), and the
# adversarial ones of 10 MB and 100 MB: all commas, all quotes, all lead bytes.
# Then a day's run beside 10,000 files against one in an empty directory.
#
# Each figure is the median of a few runs (time as the ratio to the limit's
# median) and the largest peak RSS seen (wait4's ru_maxrss). A run that
# fails, passes its time cap or its address-space cap (ulimit -v) is shown so.
#
# Usage: bench/scale.sh [DIR holding oblimaru, oblimaru-check, oblimaru-edit]
#        (default: build/release/{driver,check,edit}); SCALE_SIZES="1K 1M" to
#        take fewer sizes, SCALE_ADVERSARIAL=0 to leave those files out,
#        SCALE_ONLY="quiet days check dir" to take only those rows (check
#        takes check, --days and edit -l), SCALE_REPEAT=N for N runs each.
set -euo pipefail

find_program() {
  local name=$1 dir=${2:-}
  if [[ -n $dir ]]; then
    realpath "$dir/$name"
  else
    case $name in
      oblimaru) realpath build/release/driver/oblimaru ;;
      oblimaru-check) realpath build/release/check/oblimaru-check ;;
      oblimaru-edit) realpath build/release/edit/oblimaru-edit ;;
    esac
  fi
}
run=$(find_program oblimaru "${1:-}")
check=$(find_program oblimaru-check "${1:-}")
edit=$(find_program oblimaru-edit "${1:-}")

sizes=${SCALE_SIZES:-"1K 1M 20M 200M"}
adversarial=${SCALE_ADVERSARIAL:-1}
only=${SCALE_ONLY:-"quiet days check dir"}
want() { [[ " $only " == *" $1 "* ]]; }
cap_seconds=${SCALE_CAP_SECONDS:-120}
cap_kb=${SCALE_CAP_KB:-4194304}  # 4 GiB of address space for one run

# On the disk, not a tmpfs: the sync must cost what it costs.
work=$(mktemp -d "${SCALE_DIR:-/var/tmp}/oblimaru-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
# Nothing an entry says reaches a shell: the interpreter is true(1).
export COMSPEC=/bin/true
measure_tool=$work/scale_measure
cc -O2 -o "$measure_tool" "$(dirname "$0")/scale_measure.c"

bytes_of() {
  case $1 in
    *K) echo $((${1%K} * 1024)) ;;
    *M) echo $((${1%M} * 1024 * 1024)) ;;
  esac
}

# A valid file of about $2 bytes: line 1 $3, hour 00, 20 entries not due
# today, then groups past the twentieth, kept unchanged by the rewrite. With
# $4 = hand, the first entry has a blank after its comma, which the rewrite
# trims: the file differs, so NAME.bak is kept.
make_valid() {
  local out=$1 size=$2 date=$3 kind=$4
  local day=$(( $(date +%-d) % 28 + 1 ))
  {
    printf '%s\r\n00\r\n' "$date"
    for i in $(seq 1 20); do
      if [[ $kind == hand && $i == 1 ]]; then
        printf '%d, *,echo entry %d\r\n' "$day" "$i"
      else
        printf '%d,*,echo entry %d\r\n' "$day" "$i"
      fi
    done
  } > "$out"
  local have
  have=$(stat -c %s "$out")
  # Lines of ~100 bytes; built as one block of 1 MB, then repeated.
  awk -v day="$day" 'BEGIN { for (i = 0; i < 10400; i++)
        printf "%d,*,echo later %06d abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghij\r\n", day, i }' \
    > "$work/block"
  while (( have < size )); do
    local left=$(( size - have ))
    if (( left >= $(stat -c %s "$work/block") )); then
      cat "$work/block" >> "$out"
    else
      # Whole lines only.
      head -c "$left" "$work/block" | sed '$d' >> "$out"
      break
    fi
    have=$(stat -c %s "$out")
  done
}

# $2 bytes of the byte $3 (octal), after a header that makes it a file.
make_adversarial() {
  local out=$1 size=$2 byte=$3
  printf '1995-03-04\r\n00\r\n' > "$out"
  head -c "$size" /dev/zero | tr '\0' "\\$byte" >> "$out"
}

# One timed run: "microseconds rss_kb status" (bench/scale_measure.c).
timed() { "$measure_tool" "$cap_seconds" "$cap_kb" "$@"; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME PREPARE COMMAND...: PREPARE (a shell text, untimed) before each
# run. Prints "median_us max_rss_kb worst_status".
measure() {
  local prepare=$1
  shift
  local repeats=$repeat times=() rss=0 worst=0
  for _ in $(seq 1 "$repeats"); do
    eval "$prepare"
    read -r t r s < <(timed "$@")
    times+=("$t")
    (( r > rss )) && rss=$r
    if (( s != 0 && s != 1 && s != 2 )); then worst=$s; break; fi
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $rss $worst"
}

row() {  # file, what, program's "us rss status", limit's "us rss status", limit's name
  local file=$1 what=$2 prog=$3 limit=$4 name=$5
  read -r pt pr ps <<< "$prog"
  read -r lt _ _ <<< "$limit"
  local ratio
  if (( ps == 124 )); then
    ratio=">${cap_seconds}s"
  elif (( ps != 0 && ps != 1 && ps != 2 )); then
    ratio="failed($ps)"
  else
    ratio=$(awk -v a="$pt" -v b="$lt" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  fi
  printf '| %-14s | %-16s | %8s x %-8s | %9.1f MB | %9.1f ms |\n' "$file" "$what" "$ratio" "$name" \
    "$(awk -v k="$pr" 'BEGIN { print k / 1024 }')" "$(awk -v u="$pt" 'BEGIN { print u / 1000 }')"
}

yesterday=1995-03-04
today=$(date +%Y-%m-%d)

printf '| %-14s | %-16s | %-19s | %12s | %12s |\n' file what "time / limit" "peak RSS" "median"
printf '|%s|%s|%s|%s|%s|\n' "----------------" "------------------" "---------------------" \
  "--------------" "--------------"

for size in $sizes; do
  n=$(bytes_of "$size")
  repeat=9
  (( n >= 20 * 1024 * 1024 )) && repeat=3
  repeat=${SCALE_REPEAT:-$repeat}
  for kind in program hand; do
    name="$size-$kind"
    src="$work/$name.src"
    make_valid "$src" "$n" "$yesterday" "$kind"
    f="$work/day/$name.env"
    mkdir -p "$work/day"

    if want quiet; then
      # The quiet run: today already recorded.
      sed "1s/.*/$today\r/" "$src" > "$work/quiet.env"
      q=$(measure ":" "$run" "$work/quiet.env")
      c=$(measure ":" cat "$work/quiet.env")
      row "$name" "quiet run" "$q" "$c" cat
      rm -f "$work/quiet.env"
    fi

    if want days; then
      cp_limit=$(measure "rm -f $f" sh -c "cp $src $f && sync $f")
      for mode in LJ LS; do
        d=$(measure "rm -f $f $f.bak; cp $src $f; sync $f" "$run" "$f" "$mode")
        row "$name" "$mode day" "$d" "$cp_limit" "cp+sync"
        if [[ $kind == hand && ! -e $f.bak ]]; then echo "  (no NAME.bak kept for $name)"; fi
        if [[ $kind == program && -e $f.bak ]]; then echo "  (NAME.bak kept for $name)"; fi
      done
      rm -f "$f" "$f.bak"
    fi

    if want check; then
      i=$(measure ":" iconv -f CP932 -t UTF-8 "$src")
      row "$name" "check" "$(measure ":" "$check" "$src")" "$i" iconv
      row "$name" "check --days 365" "$(measure ":" "$check" --days 365 "$src")" "$i" iconv
      row "$name" "edit -l" "$(measure ":" "$edit" -l "$src")" "$i" iconv
    fi
    rm -f "$src"
  done
done

if [[ $adversarial == 1 ]] && want check; then
  repeat=1
  for size in 10M 100M; do
    n=$(bytes_of "$size")
    for what in commas:054 quotes:042 lead:201; do
      name="$size-${what%%:*}"
      src="$work/$name.env"
      make_adversarial "$src" "$n" "${what##*:}"
      i=$(measure ":" iconv -c -f CP932 -t UTF-8 "$src")
      row "$name" "check" "$(measure ":" "$check" "$src")" "$i" "iconv -c"
      row "$name" "edit -l" "$(measure ":" "$edit" -l "$src")" "$i" "iconv -c"
      rm -f "$src"
    done
  done
fi

# A day's run beside 10,000 files against one in an empty directory.
want dir || exit 0
repeat=${SCALE_REPEAT:-21}
mkdir -p "$work/empty" "$work/crowded"
for i in $(seq 1 10000); do : > "$work/crowded/other-$i.env"; done
make_valid "$work/small.src" 1024 "$yesterday" program
e=$(measure "cp $work/small.src $work/empty/d.env" "$run" "$work/empty/d.env" LS)
c=$(measure "cp $work/small.src $work/crowded/d.env" "$run" "$work/crowded/d.env" LS)
row "1K-program" "LS beside 10,000" "$c" "$e" "empty dir"
