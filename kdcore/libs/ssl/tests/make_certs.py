#!/usr/bin/python3
# Writes the test certificates and keys of the TLS library's tests into the folder given as the
# first argument: <name>.pem (certificate) and <name>.key (PKCS#8 private key, unencrypted).
# Validity periods are fixed, so the tests can name verification times.
import datetime
import ipaddress
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

out = sys.argv[1]
published = sys.argv[2]  # the PEM file of keys whose private halves are public

T = datetime.datetime
VALID = (T(2024, 1, 1), T(2035, 1, 1, 12, 0, 0))


def save(name, cert, key):
    with open(f"{out}/{name}.pem", "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(f"{out}/{name}.key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))


def name(*attrs):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in attrs])


def cn(text):
    return name((NameOID.COMMON_NAME, text))


def ec_key():
    return ec.generate_private_key(ec.SECP256R1())


def make(subject, key, issuer=None, issuer_key=None, ca=False, valid=VALID, san=None, eku=None,
         ku=None, extra=(), digest=hashes.SHA256()):
    b = x509.CertificateBuilder().subject_name(subject).public_key(key.public_key())
    b = b.issuer_name(issuer.subject if issuer else subject)
    b = b.serial_number(x509.random_serial_number()).not_valid_before(valid[0])
    b = b.not_valid_after(valid[1])
    b = b.add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    if ca:
        b = b.add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                          False), critical=True)
    elif ku is not None:
        b = b.add_extension(ku, critical=True)
    if san is not None:
        b = b.add_extension(x509.SubjectAlternativeName(san), critical=False)
    if eku is not None:
        b = b.add_extension(x509.ExtendedKeyUsage(eku), critical=False)
    for ext in extra:
        b = b.add_extension(ext, critical=False)
    return b.sign(issuer_key if issuer_key else key, digest)


SERVER = [ExtendedKeyUsageOID.SERVER_AUTH]
SIGN = x509.KeyUsage(True, False, False, False, False, False, False, False, False)
LOCAL = [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
         x509.IPAddress(ipaddress.ip_address("::1"))]

root_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
root_name = name((NameOID.COUNTRY_NAME, "DE"), (NameOID.ORGANIZATION_NAME, "Nimbrel, Tests"),
                 (NameOID.COMMON_NAME, "Test Root"))
root = make(root_name, root_key, ca=True, valid=(T(2020, 1, 1), T(2045, 1, 1)))
save("root", root, root_key)

int_key = ec_key()
inter = make(cn("Test Intermediate"), int_key, root, root_key, ca=True, eku=SERVER)
save("int", inter, int_key)

# The leaf of most tests: every kind of alternative name, CRL and OCSP locations.
leaf_key = ec_key()
leaf = make(
    name((NameOID.COUNTRY_NAME, "DE"), (NameOID.ORGANIZATION_NAME, "Acme; \"Ltd\" <x>"),
         (NameOID.ORGANIZATIONAL_UNIT_NAME, " #Unit "), (NameOID.COMMON_NAME, "localhost")),
    leaf_key, inter, int_key,
    san=LOCAL + [x509.DNSName("*.example.test"), x509.RFC822Name("admin@example.test"),
                 x509.OtherName(ObjectIdentifier("1.3.6.1.4.1.311.20.2.3"),
                                b"\x0c\x11user@example.test")],
    eku=SERVER + [ExtendedKeyUsageOID.CLIENT_AUTH], ku=SIGN,
    extra=[x509.CRLDistributionPoints([x509.DistributionPoint(
        [x509.UniformResourceIdentifier("http://crl.example.test/int.crl"),
         x509.UniformResourceIdentifier("ftp://crl.example.test/int.crl")], None, None, None)]),
        x509.AuthorityInformationAccess([
            x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.OCSP,
                                   x509.UniformResourceIdentifier("http://ocsp.example.test")),
            x509.AccessDescription(x509.oid.AuthorityInformationAccessOID.CA_ISSUERS,
                                   x509.UniformResourceIdentifier("http://ca.example.test/i"))])])
save("leaf", leaf, leaf_key)

# An RSA server certificate for the handshakes.
rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
save("leaf-rsa", make(cn("localhost"), rsa_key, inter, int_key, san=LOCAL, eku=SERVER,
                      ku=x509.KeyUsage(True, False, True, False, False, False, False, False,
                                       False)), rsa_key)

k = ec_key()
save("expired", make(cn("localhost"), k, inter, int_key, san=LOCAL, eku=SERVER,
                     valid=(T(2020, 1, 1), T(2021, 1, 1))), k)
save("future", make(cn("localhost"), k, inter, int_key, san=LOCAL, eku=SERVER,
                    valid=(T(2040, 1, 1), T(2041, 1, 1))), k)
save("sha1", make(cn("localhost"), k, inter, int_key, san=LOCAL, eku=SERVER,
                  digest=hashes.SHA1()), k)
small = rsa.generate_private_key(public_exponent=65537, key_size=1024)
save("rsa1024", make(cn("localhost"), small, inter, int_key, san=LOCAL, eku=SERVER), small)
save("other-host", make(cn("other.test"), k, inter, int_key, san=[x509.DNSName("other.test")],
                        eku=SERVER), k)
save("upper-host", make(cn("Localhost"), k, inter, int_key, san=[x509.DNSName("LOCALHOST")],
                        eku=SERVER), k)
save("no-eku", make(cn("localhost"), k, inter, int_key, san=LOCAL), k)
save("key-agreement", make(cn("localhost"), k, inter, int_key, san=LOCAL, eku=SERVER,
                           ku=x509.KeyUsage(False, False, False, False, True, False, False, False,
                                            False)), k)
save("cn-only", make(cn("host.example.test"), k, inter, int_key, eku=SERVER), k)
save("two-cn", make(name((NameOID.COMMON_NAME, "a.example.test"),
                         (NameOID.COMMON_NAME, "b.example.test")), k, inter, int_key,
                    eku=SERVER), k)
save("client", make(cn("Test Client"), k, inter, int_key,
                    eku=[ExtendedKeyUsageOID.CLIENT_AUTH]), k)

# A leaf under an intermediate that is not meant for servers.
ck = ec_key()
client_ca = make(cn("Client CA"), ck, root, root_key, ca=True,
                 eku=[ExtendedKeyUsageOID.CLIENT_AUTH])
save("client-ca", client_ca, ck)
save("under-client-ca", make(cn("localhost"), k, client_ca, ck, san=LOCAL, eku=SERVER), k)

# Self-signed, trusted by nobody.
sk = ec_key()
save("self-signed", make(cn("localhost"), sk, san=LOCAL, eku=SERVER), sk)

# A certificate over a published key.
bad = serialization.load_pem_private_key(open(published, "rb").read().split(b"-----END")[0] +
                                         b"-----END PRIVATE KEY-----\n", None)
save("distrusted", make(cn("localhost"), bad, inter, int_key, san=LOCAL, eku=SERVER), bad)

# Distribution points that give no usable location.
save("crl-ldap-reasons", make(cn("crl"), k, inter, int_key, extra=[x509.CRLDistributionPoints([
    x509.DistributionPoint([x509.UniformResourceIdentifier("ldap://dir.example.test/cn=crl")],
                           None, frozenset([x509.ReasonFlags.key_compromise]), None)])]), k)
save("crl-relative", make(cn("crl"), k, inter, int_key, extra=[x509.CRLDistributionPoints([
    x509.DistributionPoint(None, x509.RelativeDistinguishedName(
        [x509.NameAttribute(NameOID.COMMON_NAME, "crl")]), None, None)])]), k)

# A chain of a root, eight intermediates and a leaf.
parent, parent_key = root, root_key
for i in range(1, 9):
    key = ec_key()
    parent = make(cn(f"Chain {i}"), key, parent, parent_key, ca=True)
    parent_key = key
    save(f"chain{i}", parent, key)
save("chain-leaf", make(cn("localhost"), k, parent, parent_key, san=LOCAL, eku=SERVER), k)
