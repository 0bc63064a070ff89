#include "site/http_client.h"
struct HttpClient::Impl {};
HttpClient::HttpClient() = default;
HttpClient::~HttpClient() = default;
std::string HttpClient::Get(const std::string&) { throw HttpError("not yet"); }
