# The container cores: the compound-file reader, the container digests and blob places, and the
# stream hashers, over memory. The digest objects and the signature verifier are other cores; the
# targets record what reaches them (containers/fuzz/native_stubs.cpp).
kdr_fuzz_core(containers_core ${top}/containers/compound_file.cpp ${top}/containers/signed_container.cpp
              ${top}/containers/stream_hasher.cpp ${top}/containers/fuzz/native_stubs.cpp)

kdr_fuzz_target(compound_file containers containers_core)
kdr_fuzz_target(container_digest containers containers_core)
kdr_fuzz_target(stream_hash containers containers_core)
