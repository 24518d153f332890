#pragma once
// The last few pages a database file stored or gave back, each as its stored (encrypted) image
// and its plaintext. Most transactions touch the same few pages as the one before: page 1, whose
// change counter SQLite reads at every start, and the pages it journals, which hold what the last
// commit wrote. An image read back byte for byte decrypts to the plaintext kept for it, and a
// page stored again unchanged may take the image already made for it, which is as good an image
// of that plaintext as a new one (a nonce only ever repeats with the very same page): neither
// takes the cipher again.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace db::vfs {

class PageMemo {
 public:
  PageMemo() = default;
  ~PageMemo();
  PageMemo(const PageMemo&) = delete;
  PageMemo& operator=(const PageMemo&) = delete;

  struct Forms {
    std::uint8_t* stored;
    std::uint8_t* plain;
  };
  // Room for both forms of page `pgno`, `size` bytes each, in place of what was kept for it or
  // of the oldest page. The lookups find it only once filled() is called.
  Forms fill(std::uint32_t pgno, std::uint32_t size);
  // The page of the last fill() holds both forms; its plaintext takes the reserved bytes from
  // the image, as decrypting it gives them.
  void filled();
  // The plaintext kept for this image of page `pgno`, or null.
  const std::uint8_t* plain_of(std::uint32_t pgno, const std::uint8_t* stored, std::uint32_t size) const;
  // The plaintext kept for page `pgno` whose image ends in these reserved bytes (nonce and tag),
  // or null. Every image takes a fresh random nonce, so an image on disk that ends in the same
  // nonce and tag as one kept is that image (or a forgery of its body, which only earns the
  // authentic plaintext).
  const std::uint8_t* plain_of_reserve(std::uint32_t pgno, const std::uint8_t* reserve, std::uint32_t size) const;
  // The image kept for page `pgno` with this plaintext (the reserved bytes aside), or null.
  const std::uint8_t* stored_of(std::uint32_t pgno, const std::uint8_t* plain, std::uint32_t size) const;
  // Forgets every page: the key changed.
  void clear();

 private:
  struct Entry {
    std::uint32_t pgno = 0;  // 0: free
    std::vector<std::uint8_t> stored, plain;
  };
  const Entry* find(std::uint32_t pgno, std::uint32_t size) const;

  std::vector<Entry> entries_;
  std::size_t next_ = 0;      // the entry a new page takes when all are used
  Entry* pending_ = nullptr;  // of the last fill()
  std::uint32_t pending_pgno_ = 0;
};

}  // namespace db::vfs
