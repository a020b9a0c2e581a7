# What the cases of cases.sh can do, and the running of one case: `bash lib.sh <case>` runs
# case_<case> in a folder of its own and writes its outcome to $FENMOOR_OUTCOMES/<case>.
# Set by run: FENMOOR_INSTALL (the install under test), FENMOOR_STORE (the library's caller
# built against it), FENMOOR_SETUP_STORE (the old commit's caller, for what a case sets up and
# for reading stores afterwards, so that both commits start from and are judged on the same
# bytes), FENMOOR_INTERRUPTING (the shared object of testing/InterruptingCalls.cpp), FENMOOR_KEYS (the all-users fenmoor-config.cfg, fmk.db and sconf.dat of every case),
# FENMOOR_OUTCOMES.
#
# A case sees:
#   $ALL        the all-users data folder (root's, 0755), holding fenmoor-config.cfg and
#               db/fmk.db, db/sconf.dat (root's, 0644), the demo install's
#   $USER_DATA  the user's data folder, which does not exist yet (a first start)
#   $WRITER     the user who starts the launcher (id 2001), $OTHER another user (id 2002),
#               both in group $SHARED_GROUP (2000) as well as their own (same number as the user)
# and calls the functions below. Bytes are given as printf's %b takes them: \t, \r, \xfc, \0...

WRITER=2001
OTHER=2002
SHARED_GROUP=2000
# What `interrupted` adds to the programs' environment.
interruptions=()

# The name the outcome shows for an id.
id_name() {
    case $1 in
    0) echo root ;;
    "$WRITER") echo writer ;;
    "$OTHER") echo other ;;
    "$SHARED_GROUP") echo shared ;;
    65534) echo nobody ;;
    *) echo "$1" ;;
    esac
}

# Makes the folders of `path` that are missing, each owned by `owner`:`group`, mode 0755.
folders_for() {
    local path=$1 owner=$2 group=$3 missing=()
    local folder
    folder=$(dirname "$path")
    while [[ ! -e $folder ]]; do
        missing=("$folder" "${missing[@]}")
        folder=$(dirname "$folder")
    done
    for folder in "${missing[@]}"; do
        mkdir "$folder"
        chown "$owner:$group" "$folder"
        chmod 755 "$folder"
    done
}

# put <path> <bytes> [owner [group [mode]]]: a file with exactly those bytes; the writer's and
# 0644 by default, the folders it needs made the same owner's.
put() {
    local path=$1 bytes=$2 owner=${3:-$WRITER} group=${4:-${3:-$WRITER}} mode=${5:-644}
    folders_for "$path" "$owner" "$group"
    printf '%b' "$bytes" >"$path"
    chown "$owner:$group" "$path"
    chmod "$mode" "$path"
}

# folder <path> [owner [group [mode]]]: a folder, the writer's and 0755 by default.
folder() {
    local path=$1 owner=${2:-$WRITER} group=${3:-${2:-$WRITER}} mode=${4:-755}
    folders_for "$path/." "$owner" "$group"
    chown "$owner:$group" "$path"
    chmod "$mode" "$path"
}

# all_users_cfg <bytes>: the all-users fenmoor-config.cfg (root's, 0644).
all_users_cfg() {
    put "$ALL/fenmoor-config.cfg" "$1" 0 0 644
}

# user_cfg <bytes> [mode]: the user's fenmoor-config.cfg, in a user data folder that has been
# started before (see later_start_folder).
user_cfg() {
    later_start_folder
    put "$USER_DATA/fenmoor-config.cfg" "$1" "$WRITER" "$WRITER" "${2:-644}"
}

# later_start_folder: the user's data folder as a first start leaves it (0700, with db/ holding
# copies of the all-users key database and store), so that the next start is a later one.
later_start_folder() {
    if [[ -d $USER_DATA/db ]]; then
        return
    fi
    folders_for "$USER_DATA/." "$WRITER" "$WRITER"
    chmod 700 "$USER_DATA"
    folder "$USER_DATA/db"
    cp "$ALL/db/fmk.db" "$ALL/db/sconf.dat" "$USER_DATA/db/"
    chown "$WRITER:$WRITER" "$USER_DATA/db/fmk.db" "$USER_DATA/db/sconf.dat"
    chmod 644 "$USER_DATA/db/fmk.db" "$USER_DATA/db/sconf.dat"
}

# setup_store <folder> <bytes>: writes the bytes as the plain text of the folder's store, with
# the old commit's library, as root; keeps the store file's owner and mode.
setup_store() {
    local text owner mode
    text=$(mktemp)
    printf '%b' "$2" >"$text"
    owner=$(stat -c %u:%g "$1/sconf.dat" 2>/dev/null || echo 0:0)
    mode=$(stat -c %a "$1/sconf.dat" 2>/dev/null || echo 644)
    "$FENMOOR_SETUP_STORE" write "$1" "$text" 2>/dev/null >/dev/null
    chown "$owner" "$1/sconf.dat"
    chmod "$mode" "$1/sconf.dat"
    rm -f "$text"
}

# as_user <uid> <command...>: runs the command as that user (group the same number, and the
# shared group), with the case's environment, in the install folder, in a PID namespace of its
# own.
as_user() {
    local uid=$1
    shift
    (cd "$FENMOOR_INSTALL" && timeout 120 unshare --pid --fork --kill-child --mount-proc \
        setpriv --reuid="$uid" --regid="$uid" --groups="$uid,$SHARED_GROUP" \
        env -i PATH=/usr/bin:/bin HOME="$CASE/home-$uid" XDG_DATA_HOME="$CASE/data" \
        XDG_DATA_DIRS="$CASE/share" XDG_RUNTIME_DIR="$CASE/run-$uid" LANG=C.UTF-8 \
        "${interruptions[@]}" "$@")
}

# interrupted <percent> <seed> [<broken listing> <entries>] <command...>: runs the command (start,
# say) with the programs' calls on the case's data, all-users and runtime folders answering EINTR
# at random, `percent` of them, drawn from `seed`; with a folder whose listing fails with EIO
# after that many entries (a path relative to the case folder), or "-" for none.
interrupted() {
    local percent=$1 seed=$2 broken=$3 entries=$4
    shift 4
    local interruptions=(LD_PRELOAD="$FENMOOR_INTERRUPTING"
        FENMOOR_INTERRUPT_FOLDERS="$CASE/data:$CASE/share:$CASE/run-$WRITER"
        FENMOOR_INTERRUPT_PERCENT="$percent" FENMOOR_INTERRUPT_SEED="$seed")
    if [[ $broken != - ]]; then
        interruptions+=(FENMOOR_BROKEN_LISTING="$CASE/$broken"
            FENMOOR_BROKEN_LISTING_ENTRIES="$entries")
    fi
    "$@"
}

# The regular files below the case folder, each as "<inode> <path>", for telling a file that a
# start replaced from one it rewrote in place.
inodes() {
    (cd "$CASE" && find share data shared -type f -printf '%i %p\n' 2>/dev/null | sort -k2)
}

# Notes in the outcome which files changed between the inode lists $1 and $2, and how.
changed_files() {
    local -A was
    local inode path
    while read -r inode path; do
        [[ -n $path ]] && was[$path]=$inode
    done <<<"$1"
    while read -r inode path; do
        # A log only grows; its lines are in the outcome already.
        if [[ -z $path || -z ${was[$path]:-} || $path == */fenmoor_starter*.log ]]; then
            continue
        elif [[ ${was[$path]} != "$inode" ]]; then
            echo "  replaced: $path"
        elif ! cmp -s "$CASE/.content/$inode" "$CASE/$path"; then
            echo "  rewritten in place: $path"
        fi
    done <<<"$2"
}

# Keeps a copy of each file's content under its inode, for changed_files.
keep_contents() {
    rm -rf "$CASE/.content"
    mkdir -p "$CASE/.content"
    local inode path
    while read -r inode path; do
        cp "$CASE/$path" "$CASE/.content/$inode" 2>/dev/null || true
    done <<<"$1"
}

# The lines `command` adds to the outcome: its own, then the files it replaced or rewrote in
# place.
observing() {
    local before after
    before=$(inodes)
    keep_contents "$before"
    "$@"
    after=$(inodes)
    changed_files "$before" "$after"
}

# start [uid]: starts the launcher as the writer (or `uid`), and notes how it ended: whether
# the client ran to its end, the exit code, the lines it logged, the files it replaced or
# rewrote in place.
start() {
    observing launch "${1:-$WRITER}" >>"$OUTCOME"
}

launch() {
    local uid=$1 log="$USER_DATA/fenmoor_starter.log" lines=0 output status=0
    [[ -f $log ]] && lines=$(wc -l <"$log")
    output=$(as_user "$uid" bin/Fenmoor 2>&1) || status=$?
    echo "start as $(id_name "$uid"): exit $status, client $(
        [[ $output == *"Demo client: done"* ]] && echo "ran" || echo "did not run")"
    # A log that grew beyond its size was moved to the first copy, with the lines of this start.
    local copy="${log%.log}_1.log" current=0
    [[ -f $log ]] && current=$(wc -l <"$log")
    {
        if ((current < lines)) && [[ -f $copy ]]; then
            tail -n +$((lines + 1)) "$copy"
            lines=0
        fi
        [[ -f $log ]] && tail -n +$((lines + 1)) "$log"
    } | sed -e 's/^\xEF\xBB\xBF//' -e 's/\r$//' -e 's/^\[[^]]*\]: /  log: /'

}

# store_write <folder> <bytes> [uid]: writes the bytes as the folder's store through the
# library under test, as the writer (or `uid`), and notes the library's result and the files
# it replaced or rewrote in place.
store_write() {
    local text
    text=$(mktemp "$CASE/.text.XXXXXX")
    chmod 644 "$text"
    printf '%b' "$2" >"$text"
    observing write_store "$1" "$text" "${3:-$WRITER}" >>"$OUTCOME"
    rm -f "$text"
}

write_store() {
    local result
    result=$(as_user "$3" "$FENMOOR_STORE" write "$1" "$2" 2>&1 >/dev/null | head -n 1)
    echo "store write ${1#"$CASE"/} as $(id_name "$3"): ${result:-no result}"
}

# note <text>: a line of the case's own in the outcome (what another process did, say).
note() {
    echo "note: $*" >>"$OUTCOME"
}

# The bytes of a file, as cat -A shows them, each line indented.
show_text() {
    cat -A "$1" | sed 's/^/    | /'
    if [[ -s $1 && $(tail -c 1 "$1" | od -An -tx1) != " 0a" ]]; then
        printf '\n    (no line end at the end)\n'
    fi
}

# The case folder's entries after the case: type, mode, owner, group, and each regular file's
# content (text shown with cat -A, a store decrypted); the log's lines are in the start lines.
snapshot() {
    echo "files:"
    local path
    (cd "$CASE" && find share data shared -mindepth 0 2>/dev/null | sort) | while read -r path; do
        local full=$CASE/$path
        printf '  %s %s %s %s:%s' "$path" "$(stat -c %F "$full")" "$(stat -c %a "$full")" \
            "$(id_name "$(stat -c %u "$full")")" "$(id_name "$(stat -c %g "$full")")"
        if [[ ! -L $full && -n $(getfacl -s "$full" 2>/dev/null) ]]; then
            printf ' acl %s' "$(getfacl -c -p -n "$full" 2>/dev/null | grep -v '^$' | paste -sd, -)"
        fi
        if [[ -L $full ]]; then
            local target
            target=$(readlink "$full")
            printf ' -> %s\n' "${target/#"$CASE"/<case>}"
        elif [[ -f $full && $path == */fenmoor_starter*.log ]]; then
            # Only the lines of the case's own are shown; the launcher's carry the time.
            printf ' %s lines, first: %s\n' "$(wc -l <"$full")" "$(head -n 1 "$full" |
                sed -e 's/^\xEF\xBB\xBF//' -e 's/\r$//' -e 's/^\[[^]]*\]: //' | cut -c1-40)"
        elif [[ -f $full && $path == */sconf.dat ]]; then
            local copy
            copy=$(mktemp -d)
            cp "$full" "$copy/sconf.dat"
            cp "$(dirname "$full")/fmk.db" "$copy/" 2>/dev/null || cp "$FENMOOR_KEYS/fmk.db" "$copy/"
            printf ' store, %s:\n' "$("$FENMOOR_SETUP_STORE" dump "$copy" 2>&1 >"$copy/text")"
            show_text "$copy/text"
            rm -rf "$copy"
        elif [[ -f $full && $(stat -c %s "$full") -le 4096 && $path != */fmk.db ]]; then
            printf ':\n'
            show_text "$full"
        elif [[ -f $full ]]; then
            printf ' %s bytes, sha256 %s\n' "$(stat -c %s "$full")" \
                "$(sha256sum <"$full" | cut -c1-16)"
        else
            printf '\n'
        fi
    done
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
    set -uo pipefail
    name=$1
    here=$(cd "$(dirname "$0")" && pwd)
    source "$here/cases.sh"
    OUTCOME=$FENMOOR_OUTCOMES/$name
    : >"$OUTCOME"
    CASE=$(mktemp -d "${TMPDIR:-/tmp}/fenmoor-case.XXXXXX")
    chmod 755 "$CASE"
    ALL="$CASE/share/Corvane/Velno Fenmoor"
    USER_DATA="$CASE/data/Corvane/Velno Fenmoor"
    folder "$CASE/data" "$WRITER" "$WRITER" 755
    for uid in "$WRITER" "$OTHER"; do
        folder "$CASE/home-$uid" "$uid" "$uid" 700
        folder "$CASE/run-$uid" "$uid" "$uid" 700
    done
    folder "$ALL/db" 0 0 755
    cp "$FENMOOR_KEYS/fenmoor-config.cfg" "$ALL/"
    cp "$FENMOOR_KEYS/fmk.db" "$FENMOOR_KEYS/sconf.dat" "$ALL/db/"
    chmod 644 "$ALL/fenmoor-config.cfg" "$ALL/db/fmk.db" "$ALL/db/sconf.dat"
    "case_$name" >>"$OUTCOME" 2>&1
    snapshot >>"$OUTCOME"
    rm -rf "$CASE"
fi
