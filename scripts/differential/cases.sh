# The table of scripts/differential/run: one function case_<name> per case, run in a folder of
# its own with the helpers of lib.sh. Each sets up the all-users and user folders, then starts the
# launcher or calls the library; the runner notes the outcome. Lines end in CR LF in files as
# editors on the other system save them, in LF in stores as the library's callers write them.

# --- the user's .cfg files on a later start ------------------------------------------------

case_cfg_merge_plain() {
    all_users_cfg 'a="2"\r\nb="3"\r\n'
    user_cfg 'a="1"\r\n'
    start
}

case_cfg_nothing_missing_keeps_comments() {
    all_users_cfg 'a="2"\r\n'
    user_cfg '# mine\r\n\r\na="1"  # note\r\n'
    start
}

case_cfg_comments_and_blank_lines_dropped() {
    all_users_cfg 'a="2"\r\nb="3"\r\n'
    user_cfg '# mine\r\n\r\n[General]\r\n  \t\r\na="1"  # note\r\n'
    start
}

case_cfg_tab_before_value_starting_with_hash() {
    all_users_cfg 'Client.Color.Background="#000000"\r\nClient.Chat.Channel="#all"\r\nlang="de"\r\n'
    user_cfg 'Client.Color.Background =\t"#202020"\r\nClient.Chat.Channel=\t"#support"\r\n'
    start
}

case_cfg_nbsp_before_value_starting_with_hash() {
    all_users_cfg 'Client.Color.Background="#000000"\r\nlang="de"\r\n'
    user_cfg 'Client.Color.Background =\xc2\xa0"#202020"\r\n'
    start
}

case_cfg_tab_before_plain_value() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a=\t"x"\r\n'
    start
}

case_cfg_tab_before_value_nothing_missing() {
    all_users_cfg 'a="2"\r\n'
    user_cfg 'a=\t"#x"\r\n'
    start
}

case_cfg_bare_value_ending_at_quote_then_text() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a=x"y\r\n'
    start
}

case_cfg_all_users_tab_value() {
    all_users_cfg 'Client.Color.Background =\t"#202020"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_nbsp_value() {
    all_users_cfg 'Client.Color.Background =\xc2\xa0"#202020"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_latin1_value() {
    all_users_cfg 'city="Z\xfcrich"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_latin1_key() {
    all_users_cfg 'stra\xdfe="1"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_latin1_comment() {
    all_users_cfg '# Einstellungen f\xfcr alle Benutzer\r\na="1"\r\nb="2"\r\n'
    user_cfg '# Einstellungen f\xfcr alle Benutzer\r\na="1"\r\n'
    start
}

case_cfg_all_users_latin1_comment_first_then_later_start() {
    all_users_cfg '# Einstellungen f\xfcr alle Benutzer\r\na="1"\r\n'
    start
    all_users_cfg '# Einstellungen f\xfcr alle Benutzer\r\na="1"\r\nb="2"\r\n'
    start
    all_users_cfg '# Einstellungen f\xc3\xbcr alle Benutzer\r\na="1"\r\nb="2"\r\nc="3"\r\n'
    start
}

# An administrator's tab-aligned all-users file: every first start copies its lines byte for
# byte; the administrator then adds a key, and later mends the tab.
case_cfg_all_users_tab_value_first_then_later_start() {
    all_users_cfg 'Client.Color.Background =\t"#202020"\r\na="1"\r\n'
    start
    all_users_cfg 'Client.Color.Background =\t"#202020"\r\na="1"\r\nb="2"\r\n'
    start
    all_users_cfg 'Client.Color.Background = "#202020"\r\na="1"\r\nb="2"\r\nc="3"\r\n'
    start
}

# What people type or their tools leave in a user's file, each lacking a key of the all-users
# file.
case_cfg_slash_comment_after_value() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a="1"   // mine\r\n'
    start
}

case_cfg_semicolon_note_without_blank() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a="1";mine\r\n'
    start
}

case_cfg_zero_width_space_before_hash_value() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a=\xe2\x80\x8b"#202020"\r\n'
    start
}

case_cfg_em_space_before_value() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a=\xe2\x80\x83"x"\r\n'
    start
}

case_cfg_tab_indented_entries() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg '[General]\r\n\ta="1"\r\n\tb = "2"\t# two\r\n'
    start
}

case_cfg_two_byte_order_marks() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg '\xef\xbb\xbf\xef\xbb\xbfa="1"\r\n'
    start
}

case_cfg_dos_end_of_file_mark() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n\x1a'
    start
}

case_cfg_cr_cr_lf_line_ends() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg '# mine\r\r\na="1"\r\r\nb="2"\r\r\n'
    start
}

case_cfg_zero_padding_at_end() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n\0\0\0\0\0\0\0\0'
    start
}

case_cfg_utf16_with_bom_tab_aligned() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg '\xff\xfea\0\t\0=\0 \0"\0#\0x\0"\0\r\0\n\0'
    start
}

case_cfg_value_with_inner_blank_then_tab_comment() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a = "x y"\t\t; note = 1\r\n'
    start
}

case_cfg_trailing_blanks_after_key_without_value() {
    all_users_cfg 'a="2"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\nb=  \t'
    start
}

case_cfg_latin1_in_line_without_entry() {
    all_users_cfg 'a="1"\r\nb="2"\r\n'
    user_cfg '[Gr\xfc\xdfe]\r\na="1"\r\n'
    start
}

case_cfg_latin1_in_user_value() {
    all_users_cfg 'a="1"\r\nb="2"\r\n'
    user_cfg 'a="Z\xfcrich"\r\n'
    start
}

case_cfg_latin1_in_comment_after_value() {
    all_users_cfg 'a="1"\r\nb="2"\r\n'
    user_cfg 'a="1" # f\xfcr mich\r\n'
    start
}

case_cfg_semicolon_note_after_value() {
    all_users_cfg 'b="x"\r\nc="y"\r\n'
    user_cfg 'b="mine" ; my note\r\n'
    start
}

case_cfg_zero_on_line_without_entry() {
    all_users_cfg 'a="x"\r\nb="x"\r\nc="y"\r\n'
    user_cfg 'a="1"\r\n\0\r\nb="2"\r\n'
    start
}

case_cfg_zero_after_value() {
    all_users_cfg 'a="x"\r\nc="y"\r\n'
    user_cfg 'a="1"\0\r\n'
    start
}

case_cfg_zero_in_key() {
    all_users_cfg 'a="x"\r\nc="y"\r\n'
    user_cfg 'a\0b="1"\r\n'
    start
}

case_cfg_lone_cr_at_end() {
    all_users_cfg 'a="x"\r\nb="x"\r\nc="y"\r\n'
    user_cfg 'a="1"\r\nb="2"\r'
    start
}

case_cfg_lone_cr_between_entries() {
    all_users_cfg 'a="x"\r\nb="x"\r\nc="y"\r\n'
    user_cfg 'a="1"\rb="2"\r\n'
    start
}

case_cfg_lone_cr_after_bare_value() {
    all_users_cfg 'a="x"\r\nc="y"\r\n'
    user_cfg 'a=1\rb="2"\r\n'
    start
}

case_cfg_lf_only_lines() {
    all_users_cfg 'a="x"\r\nc="y"\r\n'
    user_cfg 'a="1"\nb="2"\n'
    start
}

case_cfg_no_line_end_at_end() {
    all_users_cfg 'a="x"\r\nc="y"\r\n'
    user_cfg 'a="1"'
    start
}

case_cfg_unclosed_quote() {
    all_users_cfg 'proxy="x"\r\ncolor="#000"\r\nlang="de"\r\n'
    user_cfg 'proxy="http://proxy:8080\r\ncolor="#ff0000"\r\n'
    start
}

case_cfg_key_without_value_mid_file() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'proxy=\r\na="1"\r\n'
    start
}

case_cfg_key_without_value_at_end() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\nproxy='
    start
}

case_cfg_empty_key() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '="x"\r\na="1"\r\n'
    start
}

case_cfg_two_entries_on_a_line() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1" b="2"\r\n'
    start
}

case_cfg_entry_commented_out() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '  # proxy = "http://old-proxy:8080"\r\na="1"\r\n'
    start
}

case_cfg_comment_with_equals_not_first() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '  # set a=1 to enable\r\na="1"\r\n'
    start
}

case_cfg_list_value() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'servers=["alpha", "beta"]\r\na="1"\r\n'
    start
}

case_cfg_value_over_lines() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="line one\r\nline two"\r\nb="2"\r\n'
    start
}

case_cfg_value_over_lines_then_comment() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="line one\r\nline two" # note\r\nb="2"\r\n'
    start
}

case_cfg_doubled_quotes() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="say ""hi"""\r\n'
    start
}

case_cfg_blanks_in_key() {
    all_users_cfg 'ab="x"\r\nlang="de"\r\n'
    user_cfg 'a b = "1"\r\n'
    start
}

case_cfg_utf16_with_bom() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '\xff\xfea\0=\0"\0\xfc\0"\0\r\0\n\0'
    start
}

case_cfg_utf16_without_bom() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a\0=\0"\0\x31\0"\0\r\0\n\0'
    start
}

case_cfg_all_users_utf16_without_bom() {
    all_users_cfg 'l\0a\0n\0g\0=\0"\0d\0e\0"\0\r\0\n\0'
    user_cfg 'a="1"\r\n'
    start
}

case_cfg_all_users_unclosed_quote() {
    all_users_cfg 'a="1"\r\nb="unclosed\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_commented_out_entry() {
    all_users_cfg '  # proxy = "http://old"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_read_only_not_exact() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a=\t"#1"\r\n' 444
    start
}

# An administrator locks the user's file (immutable, append-only): no save can write it, as
# none can write one of mode 0444.
case_cfg_immutable_not_exact() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'city="Z\xfcrich"\r\n'
    chattr +i "$USER_DATA/fenmoor-config.cfg"
    start
    chattr -i "$USER_DATA/fenmoor-config.cfg"
}

case_cfg_append_only_not_exact() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'city="Z\xfcrich"\r\n'
    chattr +a "$USER_DATA/fenmoor-config.cfg"
    start
    chattr -a "$USER_DATA/fenmoor-config.cfg"
}

case_cfg_immutable_exact() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n'
    chattr +i "$USER_DATA/fenmoor-config.cfg"
    start
    chattr -i "$USER_DATA/fenmoor-config.cfg"
}

case_cfg_read_only_exact() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 444
    start
}

case_cfg_in_read_only_folder() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n'
    put "$USER_DATA/sub/settings.cfg" 'a="1"\r\n'
    put "$ALL/sub/settings.cfg" 'a="x"\r\nlang="de"\r\n' 0 0
    chmod 555 "$USER_DATA/sub"
    start
}

case_cfg_group_writable_file() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 664
    start
}

case_cfg_group_not_the_users() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 664
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_group_not_the_users_with_access_list() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 640
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    setfacl -m "u:$OTHER:r" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_group_not_the_users_with_access_list_and_other_read() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 664
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    setfacl -m "u:$OTHER:rw,g:$SHARED_GROUP:r" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_access_list_own_group() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 640
    setfacl -m "u:$OTHER:r" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_access_list_named_group_denied() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 666
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    setfacl -m "g:$SHARED_GROUP:-" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_access_list_named_group_only() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 604
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    setfacl -m "g:$SHARED_GROUP:rw" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_access_list_narrow_mask() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n' 664
    chgrp 0 "$USER_DATA/fenmoor-config.cfg"
    setfacl -m "u:$OTHER:rw,m:r" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_through_own_link() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    later_start_folder
    put "$CASE/data/elsewhere/mine.cfg" 'a="1"\r\n'
    ln -s "$CASE/data/elsewhere/mine.cfg" "$USER_DATA/fenmoor-config.cfg"
    chown -h "$WRITER:$WRITER" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_cfg_uppercase_extension_left_alone() {
    put "$ALL/other.CFG" 'a="x"\r\nb="y"\r\n' 0 0
    later_start_folder
    put "$USER_DATA/other.CFG" 'a="1"\r\n'
    start
}

case_cfg_bare_value_then_comment() {
    all_users_cfg 'a="x"\r\nb="2"\r\n'
    user_cfg 'a=mine" # my note\r\n'
    start
}

case_cfg_bare_value_ending_at_quote() {
    all_users_cfg 'a="x"\r\nb="2"\r\n'
    user_cfg 'a=mine"\r\n'
    start
}

case_cfg_tab_before_hash_value_lf_lines() {
    all_users_cfg 'Client.Chat.Channel="#all"\r\nlang="de"\r\n'
    user_cfg 'Client.Chat.Channel=\t"#support"\n'
    start
}

case_cfg_semicolon_note_nothing_missing() {
    all_users_cfg 'b="x"\r\n'
    user_cfg 'b="mine" ; my note\r\n'
    start
}

case_cfg_latin1_comment_after_value_nothing_missing() {
    all_users_cfg 'a="x"\r\n'
    user_cfg 'a="1" # f\xfcr mich\r\n'
    start
}

case_cfg_lone_cr_before_entry_in_comment() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '# my note\rhidden="1"\r\n'
    start
}

case_cfg_lone_cr_in_line_without_entry() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\nwords\rmore\r\n'
    start
}

case_cfg_lone_cr_lines_only() {
    all_users_cfg 'a="x"\r\nb="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\rb="2"\r'
    start
}

case_cfg_key_without_value_then_lone_cr() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'k=\r'
    start
}

case_cfg_utf16_byte_left_over() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg '\xff\xfea\0=\0"\0\x31\0"\0\r\0\n\0x'
    start
}

case_cfg_all_users_two_entries_on_a_line() {
    all_users_cfg 'a="1" b="2"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_bare_value_then_comment() {
    all_users_cfg 'b=mine" # note\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

case_cfg_all_users_key_without_value_mid_file() {
    all_users_cfg 'proxy=\r\nb="mine"\r\nlang="de"\r\n'
    user_cfg 'x="1"\r\n'
    start
}

# --- first starts and files the user's folder lacks -----------------------------------------

case_first_start() {
    put "$ALL/notes/readme.txt" 'hello\r\n' 0 0
    put "$ALL/.hidden" 'x' 0 0
    start
}

case_first_start_read_only_all_users_file() {
    put "$ALL/fixed.cfg" 'a="1"\r\n' 0 0 444
    start
}

case_later_start_new_file_and_folder() {
    later_start_folder
    put "$ALL/notice.txt" 'maintenance\r\n' 0 0
    put "$ALL/sub/deeper/x.cfg" 'a="1"\r\n' 0 0
    start
}

case_later_start_leftover_new_file_in_all_users() {
    later_start_folder
    put "$ALL/fenmoor-config.cfg.0123456789abcdef.fenmoor-new" 'a="1"\r\n' 0 0
    start
}

# --- the secure store -----------------------------------------------------------------------

case_store_merge_plain() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'a="mine"\n'
    start
}

case_store_nothing_missing() {
    setup_store "$ALL/db" 'a="1"\n'
    later_start_folder
    setup_store "$USER_DATA/db" '# mine\na="mine"\n'
    start
}

case_store_user_missing() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    rm "$USER_DATA/db/sconf.dat"
    start
}

case_store_all_users_tab_value() {
    setup_store "$ALL/db" 'c =\t"#1"\nd="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'x="1"\n'
    start
}

case_store_all_users_8bit_value() {
    setup_store "$ALL/db" 'city="Z\xfcrich"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'x="1"\n'
    start
}

case_store_user_tab_value() {
    setup_store "$ALL/db" 'c="0"\nd="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'c=\t"#1"\n'
    start
}

case_store_user_trailing_zero() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'a="mine"\n\0'
    start
}

case_store_user_semicolon_note() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'a="mine" ; note\n'
    start
}

case_store_all_users_unclosed_quote() {
    setup_store "$ALL/db" 'a="1"\nb="x\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'x="1"\n'
    start
}

case_store_user_lone_cr_at_end() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'a="mine"\r'
    start
}

case_store_user_zero_line_between_entries() {
    setup_store "$ALL/db" 'a="1"\nb="2"\n'
    later_start_folder
    setup_store "$USER_DATA/db" 'a="mine"\n\0\nc="3"\n'
    start
}

# --- the library's saves in folders other users may write ----------------------------------

# shared_folder <mode> [owner [group]]: $CASE/shared/db, root's by default, with a copy of the
# key database every user may read.
shared_folder() {
    folder "$CASE/shared/db" "${2:-0}" "${3:-${2:-0}}" "$1"
    cp "$FENMOOR_KEYS/fmk.db" "$CASE/shared/db/"
    chmod 644 "$CASE/shared/db/fmk.db"
}

case_lib_private_folder_own_store() {
    shared_folder 700 "$WRITER"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_other_users_store() {
    shared_folder 1777
    put "$CASE/shared/db/sconf.dat" '' "$OTHER" "$OTHER" 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_0777_other_users_store() {
    shared_folder 777
    put "$CASE/shared/db/sconf.dat" '' "$OTHER" "$OTHER" 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_2775_other_users_store() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/shared/db/sconf.dat" '' "$OTHER" "$SHARED_GROUP" 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_folder_owners_store() {
    shared_folder 1777 "$OTHER"
    put "$CASE/shared/db/sconf.dat" '' "$OTHER" "$OTHER" 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_own_store() {
    shared_folder 1777
    store_write "$CASE/shared/db" 'password="first"\n'
    store_write "$CASE/shared/db" 'password="second"\n'
}

case_lib_own_folder_other_users_writable_store() {
    shared_folder 755 "$WRITER"
    put "$CASE/shared/db/sconf.dat" '' "$OTHER" "$OTHER" 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_0777_own_link_moved_into_place() {
    shared_folder 777
    put "$CASE/data/private/precious.txt" 'precious\n' "$WRITER" "$WRITER" 600
    chmod 700 "$CASE/data/private"
    ln -s "$CASE/data/private/precious.txt" "$CASE/shared/db/sconf.dat"
    chown -h "$WRITER:$WRITER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_own_link() {
    shared_folder 1777
    put "$CASE/data/private/sconf.dat" '' "$WRITER" "$WRITER" 600
    cp "$FENMOOR_KEYS/fmk.db" "$CASE/data/private/"
    ln -s "$CASE/data/private/sconf.dat" "$CASE/shared/db/sconf.dat"
    chown -h "$WRITER:$WRITER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_other_users_link() {
    shared_folder 1777
    put "$CASE/data/private/precious.txt" 'precious\n' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/precious.txt" "$CASE/shared/db/sconf.dat"
    chown -h "$OTHER:$OTHER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_own_folder_own_link() {
    shared_folder 755 "$WRITER"
    put "$CASE/data/private/sconf.dat" '' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/sconf.dat" "$CASE/shared/db/sconf.dat"
    chown -h "$WRITER:$WRITER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_2775_own_link_moved_into_place() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/data/private/precious.txt" 'precious\n' "$WRITER" "$WRITER" 600
    chmod 700 "$CASE/data/private"
    ln -s "$CASE/data/private/precious.txt" "$CASE/shared/db/sconf.dat"
    chown -h "$WRITER:$WRITER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_2775_folder_owners_link() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/data/private/sconf.dat" '' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/sconf.dat" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_3775_own_link() {
    shared_folder 3775 0 "$SHARED_GROUP"
    put "$CASE/data/private/sconf.dat" '' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/sconf.dat" "$CASE/shared/db/sconf.dat"
    chown -h "$WRITER:$WRITER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_folder_owners_link() {
    shared_folder 1777 "$OTHER"
    put "$CASE/data/private/sconf.dat" '' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/sconf.dat" "$CASE/shared/db/sconf.dat"
    chown -h "$OTHER:$OTHER" "$CASE/shared/db/sconf.dat"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_1777_roots_store() {
    shared_folder 1777
    put "$CASE/shared/db/sconf.dat" '' 0 0 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_2775_own_private_store() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/shared/db/sconf.dat" '' "$WRITER" "$SHARED_GROUP" 600
    store_write "$CASE/shared/db" 'password="secret"\n'
}

# Another member of the folder's group moves the writer's private store aside and renames a
# file they may read to its name: the writer's own note, a document of root's.
case_lib_2775_own_readable_note_moved_to_store_name() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/shared/db/sconf.dat" '' "$WRITER" "$SHARED_GROUP" 600
    setup_store "$CASE/shared/db" 'old="1"\n'
    put "$CASE/shared/db/notes.txt" 'notes\n' "$WRITER" "$SHARED_GROUP" 664
    as_user "$OTHER" sh -c 'mv "$0/sconf.dat" "$0/aside.dat" && mv "$0/notes.txt" "$0/sconf.dat"' \
        "$CASE/shared/db"
    note "the other user moved the store aside and the writer's note to its name"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_2775_roots_document_moved_to_store_name() {
    shared_folder 2775 0 "$SHARED_GROUP"
    put "$CASE/shared/db/sconf.dat" '' "$WRITER" "$SHARED_GROUP" 600
    setup_store "$CASE/shared/db" 'old="1"\n'
    put "$CASE/shared/db/notes.txt" 'notes\n' 0 "$SHARED_GROUP" 666
    as_user "$OTHER" sh -c 'mv "$0/sconf.dat" "$0/aside.dat" && mv "$0/notes.txt" "$0/sconf.dat"' \
        "$CASE/shared/db"
    note "the other user moved the store aside and root's document to its name"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

# Another user moves a link of the writer's from a folder that a group shares (no sticky bit)
# to the store's free name in a sticky folder of the same file system.
case_lib_1777_own_link_moved_in_from_a_group_folder() {
    shared_folder 1777
    put "$CASE/data/private/precious.txt" 'precious\n' "$WRITER" "$WRITER" 600
    chmod 700 "$CASE/data/private"
    folder "$CASE/shared/team" 0 "$SHARED_GROUP" 2775
    ln -s "$CASE/data/private/precious.txt" "$CASE/shared/team/precious.lnk"
    chown -h "$WRITER:$WRITER" "$CASE/shared/team/precious.lnk"
    as_user "$OTHER" mv "$CASE/shared/team/precious.lnk" "$CASE/shared/db/sconf.dat"
    note "the other user moved the writer's link from the group folder to the store's name"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

# The same with a file of the writer's that others may read, before the store's first save.
case_lib_1777_own_readable_note_moved_in_from_a_group_folder() {
    shared_folder 1777
    folder "$CASE/shared/team" 0 "$SHARED_GROUP" 2775
    put "$CASE/shared/team/notes.txt" 'notes\n' "$WRITER" "$SHARED_GROUP" 664
    as_user "$OTHER" mv "$CASE/shared/team/notes.txt" "$CASE/shared/db/sconf.dat"
    note "the other user moved the writer's note from the group folder to the store's name"
    store_write "$CASE/shared/db" 'password="secret"\n'
}

case_lib_own_folder_roots_store() {
    shared_folder 755 "$WRITER"
    put "$CASE/shared/db/sconf.dat" '' 0 0 666
    store_write "$CASE/shared/db" 'password="secret"\n'
}

# --- the launcher in a user data folder that others may write --------------------------------

case_launcher_user_folder_0777_other_users_cfg() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    later_start_folder
    chmod 777 "$USER_DATA"
    put "$USER_DATA/fenmoor-config.cfg" 'a="1"\r\n' "$OTHER" "$OTHER" 666
    start
}

# Another user's link at the log's name, in a user data folder that others may write without the
# sticky bit, leading to a private file of the writer's.
case_launcher_user_folder_0777_other_users_log_link() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    user_cfg 'a="1"\r\n'
    chmod 777 "$USER_DATA"
    put "$CASE/data/private/precious.txt" 'mine\n' "$WRITER" "$WRITER" 600
    chmod 700 "$CASE/data/private"
    ln -s "$CASE/data/private/precious.txt" "$USER_DATA/fenmoor_starter.log"
    chown -h "$OTHER:$OTHER" "$USER_DATA/fenmoor_starter.log"
    start
    # The lines carry the time of the start: the outcome tells only whether any landed there.
    note "precious.txt $(grep -c 'START request' "$CASE/data/private/precious.txt") log lines"
    printf 'mine\n' >"$CASE/data/private/precious.txt"
}

case_launcher_user_folder_1777_other_users_link() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    later_start_folder
    chmod 1777 "$USER_DATA"
    put "$CASE/data/private/precious.cfg" 'mine="1"\r\n' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/precious.cfg" "$USER_DATA/fenmoor-config.cfg"
    chown -h "$OTHER:$OTHER" "$USER_DATA/fenmoor-config.cfg"
    start
}

case_launcher_user_folder_0777_own_link() {
    all_users_cfg 'a="x"\r\nlang="de"\r\n'
    later_start_folder
    chmod 777 "$USER_DATA"
    put "$CASE/data/private/precious.cfg" 'a="1"\r\n' "$WRITER" "$WRITER" 600
    ln -s "$CASE/data/private/precious.cfg" "$USER_DATA/fenmoor-config.cfg"
    chown -h "$WRITER:$WRITER" "$USER_DATA/fenmoor-config.cfg"
    start
}

# --- calls that answer EINTR, listings that fail part-way ------------------------------------

# A user who started before and changed a value; since then the all-users folder gained a key,
# a file, a folder and a key of the store.
later_start_with_changes() {
    all_users_cfg 'SystemSettings.Logging.MaxFiles="3"\r\nlang="de"\r\n'
    user_cfg 'SystemSettings.Logging.MaxFiles="5"\r\n'
    put "$ALL/notice.txt" 'maintenance\r\n' 0 0
    put "$ALL/sub/a.cfg" 'a="1"\r\n' 0 0
    setup_store "$ALL/db" 'Connection.Server.Host="h"\nConnection.Server.TimeoutInMs="30000"\n'
}

# Six files in a folder of the all-users folder.
all_users_subfolder() {
    local n
    for n in 1 2 3 4 5 6; do
        put "$ALL/sub/file$n.txt" "content $n\r\n" 0 0
    done
}

case_eintr_first_start_seed_1() { interrupted 30 1 - 0 start; }
case_eintr_first_start_seed_2() { interrupted 30 2 - 0 start; }
case_eintr_first_start_seed_3() { interrupted 30 3 - 0 start; }
case_eintr_first_start_seed_4() { interrupted 30 4 - 0 start; }
case_eintr_first_start_90_percent() { interrupted 90 5 - 0 start; }

case_eintr_later_start_seed_1() {
    later_start_with_changes
    interrupted 30 1 - 0 start
}

case_eintr_later_start_seed_2() {
    later_start_with_changes
    interrupted 30 2 - 0 start
}

case_eintr_later_start_90_percent() {
    later_start_with_changes
    interrupted 90 3 - 0 start
}

case_listing_fails_first_start_top_folder() {
    all_users_subfolder
    interrupted 0 0 "share/Corvane/Velno Fenmoor" 3 start
}

case_listing_fails_first_start_subfolder() {
    all_users_subfolder
    interrupted 0 0 "share/Corvane/Velno Fenmoor/sub" 4 start
}

case_listing_fails_later_start_subfolder() {
    later_start_folder
    all_users_subfolder
    interrupted 0 0 "share/Corvane/Velno Fenmoor/sub" 4 start
}

case_listing_fails_at_its_end_first_start() {
    all_users_subfolder
    interrupted 0 0 "share/Corvane/Velno Fenmoor/sub" 8 start
}

case_listing_fails_log_rotation() {
    all_users_cfg 'SystemSettings.Logging.FileSizeUnit="KB"\r\nSystemSettings.Logging.MaxFileSize="1"\r\nSystemSettings.Logging.MaxFiles="3"\r\n'
    user_cfg 'SystemSettings.Logging.FileSizeUnit="KB"\r\nSystemSettings.Logging.MaxFileSize="1"\r\nSystemSettings.Logging.MaxFiles="3"\r\n'
    local n line
    line=$(printf '%0100d' 0)
    for n in 1 2 3; do
        put "$USER_DATA/fenmoor_starter_$n.log" "copy $n\r\n"
    done
    put "$USER_DATA/fenmoor_starter.log" "\xef\xbb\xbf$(for n in $(seq 12); do printf '%s\\r\\n' "$line"; done)"
    interrupted 0 0 "data/Corvane/Velno Fenmoor" 3 start
}
