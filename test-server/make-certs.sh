#!/usr/bin/env bash
# Makes a throw-away test CA and certificates for TLS tests against this server:
#   ca.pem / ca.key            the test CA (trust this one in a test)
#   server.pem / server.key    signed by the CA for localhost, 127.0.0.1 and ::1
#   other.pem / other.key      self-signed for localhost (not trusted by the CA)
#   wrongname.pem              signed by the CA for another name (key: server.key)
# Usage: make-certs.sh [DIR]   (default: test-server/certs, which git ignores)
set -euo pipefail
dir="${1:-$(dirname "$0")/certs}"
mkdir -p "$dir"
cd "$dir"
# Test programs run side by side may ask for the same folder at once: one makes the files
# while the others wait, so nobody reads a CA that does not match the server's certificate.
exec 9>.make-certs.lock
flock 9
if [[ -f server.pem && -f ca.pem && -f other.pem && -f wrongname.pem ]]; then exit 0; fi
q() { "$@" >/dev/null 2>&1; }
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 3650 \
  -subj "/CN=Ostrane Test CA" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
q openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
printf "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n" >server.ext
q openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 825 -extfile server.ext
q openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.pem -days 30 \
  -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
printf "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:example.invalid\n" >wrong.ext
q openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrongname.pem -days 825 -extfile wrong.ext
rm -f server.csr server.ext wrong.ext ca.srl
