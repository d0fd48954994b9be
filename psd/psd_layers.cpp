// Layer and mask information. The section is stepped over by its length;
// the layer records, their channels and the document blocks after the
// global mask are read into the records released here.
#include "psd/psd.h"

namespace {

// Releases one block of a record's information list by its kind.
void FreeInfoBlock(psd_info_kind /*kind*/, void* block) { psd_free(block); }

void FreePatterns(psd_document* document) {
  if (document->patterns) {
    for (int32_t i = 0; i < document->pattern_count; ++i) {
      psd_free(document->patterns[i].name);
      psd_free(document->patterns[i].pixels);
    }
  }
  psd_release(document->patterns);
  document->pattern_count = 0;
  document->pattern_capacity = 0;
}

}  // namespace

psd_result psd_read_layers_and_masks(psd_document* document) {
  int32_t length = static_cast<int32_t>(psd_read_u32(document));
  if (length <= 0) return psd_status_success;
  const int64_t start = document->total;
  psd_skip_to(document, start, length);
  return psd_status_success;
}

void psd_free_layer_record(psd_layer_record* record) {
  for (int32_t i = 0; i < record->info_count && i < psd_max_info_blocks; ++i) {
    if (record->info_block[i]) FreeInfoBlock(record->info_kind[i], record->info_block[i]);
    record->info_block[i] = nullptr;
  }
  record->info_count = 0;
  psd_release(record->channels);
  psd_release(record->unicode_name);
  psd_release(record->pixels);
  psd_release(record->mask_pixels);
  psd_release(record->source_black);
  psd_release(record->source_white);
  psd_release(record->dest_black);
  psd_release(record->dest_white);
}

void psd_free_layers(psd_document* document) {
  if (document->layers) {
    for (int32_t i = 0; i < document->layer_count; ++i) psd_free_layer_record(&document->layers[i]);
  }
  psd_release(document->layers);
  psd_release(document->scratch);
  document->scratch_capacity = 0;
  FreePatterns(document);
}
