#include "signatures.h"

#include "efs.h"

namespace ddd::detail {

void judgeSignatures(int generation, const std::map<std::uint16_t, Bytes>& contents,
                     const std::map<std::uint16_t, Bytes>& signatures,
                     const std::function<bool(Bytes, Bytes)>& check, Verification& result)
{
    bool uncheckable = false;
    for (const EfInfo& info : cardFiles(generation)) {
        const auto signature = signatures.find(info.fileId);
        const auto content = contents.find(info.fileId);
        const bool expected =
            info.signedInDownload && (!info.optional || content != contents.end());
        if (!expected && signature == signatures.end())
            continue;
        SignatureVerdict verdict{info.fileId, info.name, Verdict::Missing};
        if (signature != signatures.end() && content != contents.end()) {
            if (check) {
                verdict.verdict =
                    check(content->second, signature->second) ? Verdict::Valid : Verdict::Invalid;
            } else {
                verdict.verdict = Verdict::Invalid;
                uncheckable = true;
            }
        }
        result.signatures.push_back(verdict);
    }
    if (uncheckable)
        result.notes.push_back("No signature can be valid without a valid certificate chain");
}

} // namespace ddd::detail
