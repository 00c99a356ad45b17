#pragma once

#include <string>

namespace testpaths {

/** The folder of sample pictures: $SHAPEBENCH_IMAGES, or shared/images beside the checkout.
 *  Empty when neither exists. */
std::string ImagesDir();
/** A sample picture by file name; empty when the folder is missing. */
std::string Image(const std::string& name);
/** The batch command built beside the tests. */
std::string BatchCommand();
/** A fresh, empty temporary folder for one test, removed by the caller or left in /tmp. */
std::string MakeTempDir(const std::string& tag);

}  // namespace testpaths
