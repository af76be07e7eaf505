# The files an install puts under its prefix, one a line, sorted: the console program's always,
# the window program's too when the first argument is ON. Sourced by the install and package
# checks, so both hold the tree to one list.
QM_APP_ID=example.brantwick.quillmere
QM_ICON_SIZES=(16 22 24 32 48 64 128 256)

qm_expected_files() { # GUI(ON|OFF)
  local files=(
    bin/quillmere_ruzerid
    share/bash-completion/completions/quillmere_ruzerid
    share/doc/quillmere/changelog.gz
    share/doc/quillmere/copyright
    share/man/man1/quillmere_ruzerid.1.gz
  )
  if [ "$1" = ON ]; then
    files+=(
      bin/quillmere_gui
      share/applications/Quillmere.desktop
      "share/metainfo/$QM_APP_ID.metainfo.xml"
      share/man/man1/quillmere_gui.1.gz
      share/quillmere/Changelog.txt
      share/quillmere/Eula.rtf
      share/icons/hicolor/scalable/apps/quillmere.svg
    )
    local size
    for size in "${QM_ICON_SIZES[@]}"; do
      files+=("share/icons/hicolor/${size}x${size}/apps/quillmere.png")
    done
  fi
  printf '%s\n' "${files[@]}" | sort
}
