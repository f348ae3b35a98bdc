# The architectures norvane builds stubs for, with the GNU triple of each,
# and which of them this build's own stub is (NORVANE_OWN_ARCH).
set(NORVANE_STUB_ARCHS x86_64 aarch64 armhf ppc64le s390x)
set(STUB_TRIPLE_x86_64 x86_64-linux-gnu)
set(STUB_TRIPLE_aarch64 aarch64-linux-gnu)
set(STUB_TRIPLE_armhf arm-linux-gnueabihf)
set(STUB_TRIPLE_ppc64le powerpc64le-linux-gnu)
set(STUB_TRIPLE_s390x s390x-linux-gnu)
foreach(arch ${NORVANE_STUB_ARCHS})
  if(STUB_TRIPLE_${arch} STREQUAL NORVANE_TRIPLE)
    set(NORVANE_OWN_ARCH ${arch})
  endif()
endforeach()
