# Run by CPack once per package, after the files are staged: writes the package's kind where the
# installed program looks for it (update::kPackageKindFile), so that a .deb and an .rpm made from
# one build each ask the update feed for their own kind.
string(TOLOWER "${CPACK_GENERATOR}" kind)
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/pellucor-desktop/package-kind" "${kind}\n")
