#!/bin/bash
# One task of a Kelpie job array (submitted by kelpie-slurm-submit): encodes every KELPIE_TASKS-th input of
# KELPIE_LIST, starting at line SLURM_ARRAY_TASK_ID, into KELPIE_OUTPUT. Arguments are encode options.
#SBATCH --job-name=kelpie
#SBATCH --ntasks=1
set -u
: "${KELPIE_LIST:?} ${KELPIE_OUTPUT:?} ${KELPIE_MANIFEST:?} ${KELPIE_CLI:?} ${KELPIE_TASKS:?}"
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
    if [ $((n % KELPIE_TASKS)) -eq "$task" ]; then
        name=${input##*/}
        archive=$KELPIE_OUTPUT/${name%.*}$suffix
        # Done before (this run was restarted): the archive is there and proves it was made from this input.
        if [ -e "$archive" ] && "$KELPIE_CLI" verify --source "$input" -- "$archive" >/dev/null 2>&1; then
            echo "kelpie: $input: $archive exists and verifies, skipped"
        elif ! "$KELPIE_CLI" encode -q --manifest "$KELPIE_MANIFEST" -o "$KELPIE_OUTPUT" "$@" -- "$input"; then
            status=1
        fi
    fi
    n=$((n + 1))
done <"$KELPIE_LIST"
exit $status
