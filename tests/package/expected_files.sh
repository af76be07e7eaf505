# The files an install puts under its prefix, one a line, sorted: the console program's always,
# the window program's too when the first argument is ON. Sourced by the install and package
# checks, so both hold the tree and each package to one list.
QM_APP_ID=example.brantwick.quillmere
QM_ICON_SIZES=(16 22 24 32 48 64 128 256)

# The files of one install component, which is one Debian package: console (quillmere-cli) or
# gui (quillmere).
qm_component_files() { # console|gui
  local files=()
  if [ "$1" = console ]; then
    files=(
      bin/quillmere_ruzerid
      share/bash-completion/completions/quillmere_ruzerid
      share/doc/quillmere-cli/changelog.gz
      share/doc/quillmere-cli/copyright
      share/man/man1/quillmere_ruzerid.1.gz
    )
  else
    files=(
      bin/quillmere_gui
      share/applications/Quillmere.desktop
      share/doc/quillmere/changelog.gz
      share/doc/quillmere/copyright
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

qm_expected_files() { # GUI(ON|OFF)
  {
    qm_component_files console
    [ "$1" = ON ] && qm_component_files gui
  } | sort
}
