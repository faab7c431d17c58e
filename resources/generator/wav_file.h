#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorel::instruments {

// Writes mono 16-bit PCM WAV at the generator's rate, with a sampler chunk
// ("smpl") whose unity note is rootKey, so that samplers which map files by
// their own key information play it at the right pitch. Samples are clipped to
// [-1, 1]. Returns an error text, empty on success.
std::string writeWav(const std::filesystem::path& file, const std::vector<double>& samples,
                     int rootKey);

}  // namespace quorel::instruments
