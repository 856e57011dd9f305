# Sourced by the fixture scripts. test_ca DIR SERIAL: a minimal openssl CA database in DIR (ca.cnf,
# index.txt, serial) so that certificates get explicit validity dates.
test_ca() {
  cat >"$1/ca.cnf" <<CNF
[ca]
default_ca=test
[test]
database=$1/index.txt
new_certs_dir=$1
serial=$1/serial
policy=any
unique_subject=no
[any]
commonName=supplied
organizationName=optional
organizationalUnitName=optional
CNF
  : >"$1/index.txt"
  echo "$2" >"$1/serial"
}
