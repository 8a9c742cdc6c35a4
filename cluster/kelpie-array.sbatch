#!/bin/bash
# One task of a Kelpie job array, as kelpie-slurm-submit submits it:
#   kelpie-array.sbatch LIST OUTDIR MANIFEST KELPIE-CLI TASKS [ENCODE-OPTION]...
# encodes every TASKS-th input of LIST, starting at input SLURM_ARRAY_TASK_ID (counted from 0, blank lines
# and # comments not counted), into OUTDIR.
#SBATCH --job-name=kelpie
#SBATCH --ntasks=1
set -u
[ $# -ge 5 ] || { echo "usage: kelpie-array.sbatch LIST OUTDIR MANIFEST KELPIE-CLI TASKS [ENCODE-OPTION]..." >&2; exit 2; }
list=$1 outdir=$2 manifest=$3 cli=$4 tasks=$5
shift 5
task=${SLURM_ARRAY_TASK_ID:?not run as a job array task}

# The archive name encode gives an input: its name without extension, plus the variant's suffix.
suffix=.jp2
for option in "$@"; do
    case $option in
    --envelope | --envelope=*) suffix=_envelope.jp2 ;;
    --half-wave | --half-wave=*) suffix=_halfwave.jp2 ;;
    esac
done

status=0
n=0
while IFS= read -r input || [ -n "$input" ]; do
    input=${input%$'\r'} # a list written on Windows
    [[ -z ${input//[[:space:]]/} || $input == '#'* ]] && continue
    if [ $((n % tasks)) -eq "$task" ]; then
        name=${input##*/}
        archive=$outdir/${name%.*}$suffix
        # Done before (this run was restarted): the archive is there and proves it was made from this input.
        if [ -e "$archive" ] && "$cli" verify --source "$input" -- "$archive" >/dev/null 2>&1; then
            echo "kelpie: $input: $archive exists and verifies, skipped"
        elif ! "$cli" encode -q --manifest "$manifest" -o "$outdir" "$@" -- "$input"; then
            status=1
        fi
    fi
    n=$((n + 1))
done <"$list"
exit $status
