// An mbed TLS big number that is freed when it goes.

#pragma once

#include <mbedtls/bignum.h>

namespace crypto {

class Mpi {
 public:
  Mpi() { mbedtls_mpi_init(&v); }
  ~Mpi() { mbedtls_mpi_free(&v); }
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  mbedtls_mpi v;
};

}  // namespace crypto
