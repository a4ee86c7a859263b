#!/bin/sh
# Runs a command that trusts a throwaway certificate authority for 127.0.0.1, and nothing of it
# outside: the command gets a private mount namespace in which the system's trusted certificates
# folder is a copy with that authority added. MARLUNE_TEST_CERTIFICATES names a folder with
#   service.pem, service.key      a certificate for 127.0.0.1 issued by the trusted authority
#   untrusted.pem, untrusted.key  a self-signed certificate for 127.0.0.1 that nothing trusts
set -eu

trusted=/etc/ssl/certs
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT PIPE TERM

certificates="$work/certificates"
mkdir "$certificates"
config="$work/openssl.cnf"
printf '[req]\ndistinguished_name = dn\n[dn]\n[leaf]\nsubjectAltName = IP:127.0.0.1\nbasicConstraints = CA:FALSE\n' >"$config"

make_key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>"$work/openssl.log"
}

{
    make_key "$work/authority.key"
    openssl req -config "$config" -x509 -new -key "$work/authority.key" -days 2 \
        -subj "/CN=Marlune test authority" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign" -out "$work/authority.pem"

    make_key "$certificates/service.key"
    openssl req -config "$config" -new -key "$certificates/service.key" -subj "/CN=127.0.0.1" -out "$work/service.csr"
    openssl x509 -req -in "$work/service.csr" -CA "$work/authority.pem" -CAkey "$work/authority.key" \
        -CAcreateserial -days 2 -extfile "$config" -extensions leaf -out "$certificates/service.pem"

    make_key "$certificates/untrusted.key"
    openssl req -config "$config" -x509 -new -key "$certificates/untrusted.key" -days 2 \
        -subj "/CN=127.0.0.1" -extensions leaf -out "$certificates/untrusted.pem"
} >>"$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }

# The copy keeps every system authority, as a file, a bundle entry and a hashed name.
copy="$work/trusted"
cp -a "$trusted" "$copy"
cp "$work/authority.pem" "$copy/marlune-test-authority.pem"
cat "$work/authority.pem" >>"$copy/ca-certificates.crt"
openssl rehash "$copy" >/dev/null 2>&1 || true

export MARLUNE_TEST_CERTIFICATES="$certificates"

# The service is on 127.0.0.1: no request may take a detour through a proxy.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY
bind='mount --bind "$0" '"$trusted"' && exec "$@"'

# Root gets the namespace directly; another user, where the kernel allows, as root of its own.
for unshare_options in "" "--map-root-user"; do
    if unshare --mount --propagation private $unshare_options -- /bin/sh -c "$bind" "$copy" true 2>/dev/null; then
        status=0
        unshare --mount --propagation private $unshare_options -- /bin/sh -c "$bind" "$copy" "$@" || status=$?
        exit "$status"
    fi
done

echo "with-trusted-test-service: cannot make a private mount namespace (unshare --mount)" >&2
exit 1
